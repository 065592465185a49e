#include "core/content_range.h"

#include <limits>

#include "platform/numbers.h"

namespace qlx::core {

namespace {

// The count in `text` up to `end` (blanks in front of it skipped), and `text`
// moved past it; nullopt when that is no count.
std::optional<std::uint64_t> CountBefore(std::string_view& text, char end) {
  const std::size_t at = end == '\0' ? text.size() : text.find(end);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view number = text.substr(0, at);
  while (!number.empty() && (number.front() == ' ' || number.front() == '\t')) number.remove_prefix(1);
  text.remove_prefix(end == '\0' ? at : at + 1);
  return qlx::ParseCount(number, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (text.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  text.remove_prefix(kUnit.size());
  ContentRange range;
  const auto first = CountBefore(text, '-');
  const auto last = first ? CountBefore(text, '/') : std::nullopt;
  if (!first || !last || *last < *first) return std::nullopt;
  range.first = *first;
  range.last = *last;
  if (text != "*") {
    range.complete = CountBefore(text, '\0');
    if (!range.complete || *range.complete <= *last) return std::nullopt;
  }
  return range;
}

}  // namespace qlx::core
