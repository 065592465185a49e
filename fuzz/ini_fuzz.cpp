// libFuzzer target for the INI engine and the number rules. Besides the
// sanitizers' checks it asserts one property: a value written with Set reads
// back unchanged with Get.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/failure.h"
#include "core/ini.h"
#include "platform/numbers.h"

namespace {

// Whether s can serve as a section or key name in the round-trip check: it must be non-empty, must
// have no blank or tab at either end, and must contain no line break, '=', bracket, ';', tab,
// vertical tab, form feed or NUL anywhere.
bool PlainName(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.front() == '\t' || s.back() == '\t') return false;
  for (char c : s)
    if (c == '\n' || c == '\r' || c == '=' || c == ']' || c == '[' || c == ';' || c == '\t' || c == '\v' ||
        c == '\f' || c == '\0')
      return false;
  return true;
}

// An empty value passes. Otherwise it fails on a blank or tab at either end, a quote at the front,
// a vertical tab or form feed at either end, or any CR or LF.
bool PlainValue(std::string_view s) {
  if (!s.empty() && (s.front() == ' ' || s.back() == ' ' || s.front() == '\t' || s.back() == '\t' ||
                     s.front() == '"' || s.front() == '\'' || s.back() == '\v' || s.back() == '\f' ||
                     s.front() == '\v' || s.front() == '\f'))
    return false;
  for (char c : s)
    if (c == '\n' || c == '\r') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Layout: section \x01 key \x01 value \x01 content
  std::size_t a = input.find('\x01');
  // Each search starts just past the previous separator. Once one search gives npos, every later
  // one stays npos, so c is npos whenever the input has fewer than three separators.
  std::size_t b = a == std::string_view::npos ? a : input.find('\x01', a + 1);
  std::size_t c = b == std::string_view::npos ? b : input.find('\x01', b + 1);

  // Both number rules run on the whole input. Failure is their expected way of refusing it; any
  // other exception or crash counts as a finding.
  try { (void)qlx::NarrowI32(qlx::LeadingNumber(input)); } catch (const qlx::Failure&) {}
  try { (void)qlx::NarrowU8(qlx::StrictNumber(input)); } catch (const qlx::Failure&) {}

  // Without all three separators, the whole input is read as content with a fixed section and key.
  if (c == std::string_view::npos) {
    (void)qlx::ini::Get(input, "INFO", "Versao");
    return 0;
  }
  // For example, "S\x01K\x01V\x01body" gives a=1, b=3 and c=5, so section "S", key "K", value "V"
  // and content "body".
  std::string_view section = input.substr(0, a), key = input.substr(a + 1, b - a - 1),
                   value = input.substr(b + 1, c - b - 1), content = input.substr(c + 1);
  (void)qlx::ini::Get(content, section, key);
  if (PlainName(section) && PlainName(key) && PlainValue(value)) {
    std::string written = qlx::ini::Set(content, section, key, value);
    auto back = qlx::ini::Get(written, section, key);
    // std::abort is how the broken Set/Get property reaches libFuzzer as a crash.
    if (!back || *back != value) std::abort();
  }
  return 0;
}
