// libFuzzer target for the counts in HTTP headers: the count rule
// (platform/numbers.h: ParseCount, which reads Content-Length and Retry-After)
// checked against std::from_chars, and the Content-Range of a resumed answer
// (core/content_range.h), whose ranges must be ranges and read back from the
// form they are written in.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/content_range.h"
#include "platform/numbers.h"

namespace {

void CheckCount(std::string_view text, std::uint64_t most) {
  const std::optional<std::uint64_t> count = qlx::ParseCount(text, most);
  // The oracle: digits only, then the standard library's conversion.
  std::optional<std::uint64_t> expected;
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value <= most) expected = value;
  }
  if (count != expected) std::abort();
  if (count && !qlx::IsDecimalDigits(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  if (input.size() >= 8) {  // the first 8 bytes, when there are, give the bound
    std::memcpy(&most, input.data(), 8);
    CheckCount(input.substr(8), most);
  }
  CheckCount(input, qlx::kMaxCount);
  CheckCount(input, std::numeric_limits<std::uint64_t>::max());

  const std::optional<qlx::core::ContentRange> range = qlx::core::ParseContentRange(input);
  if (!range) return 0;
  if (range->first > range->last) std::abort();
  if (range->complete && *range->complete <= range->last) std::abort();
  const std::string written = "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                              (range->complete ? std::to_string(*range->complete) : "*");
  const std::optional<qlx::core::ContentRange> again = qlx::core::ParseContentRange(written);
  if (!again || again->first != range->first || again->last != range->last || again->complete != range->complete)
    std::abort();
  return 0;
}
