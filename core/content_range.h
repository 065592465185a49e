// The Content-Range of a 206 answer, as the download reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qlx::core {

// "bytes <first>-<last>/<complete or *>".
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> complete;  // nullopt for "*"
};

// The range `text` states; nullopt for anything else. Each number is read by
// the count rule (platform/numbers.h) up to 2^64 - 1, after blanks (space, tab)
// in front of it. A range whose last byte comes before its first, or that
// reaches the complete length or beyond it, is none.
std::optional<ContentRange> ParseContentRange(std::string_view text);

}  // namespace qlx::core
