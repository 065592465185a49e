/*
 * Turns texts into numbers by three rules and rounds doubles into integer types. ParseCount checks
 * the form with IsDecimalDigits, then builds the value with a guard against passing `most`.
 * LeadingNumber and StrictNumber copy a sign, digits, point and exponent into a plain text that
 * ParseDecimal converts, and hand "&H"/"&O" texts to ReadRadix instead. Narrow rounds half to even
 * before checking the target range.
 */
#include "platform/numbers.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/failure.h"

namespace qlx {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsSpaceAround(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Reads a radix whole number after "&H" / "&O". Returns the number of characters
// consumed (0 when no digit follows).
std::size_t ReadRadix(std::string_view s, int radix, double& out) {
  // The value builds up in a double, so a long run of digits loses low bits rather than wrapping;
  // "1F" in radix 16 gives 1*16+15 = 31.
  double value = 0;
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (IsDigit(c)) d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    // A digit too large for the radix ends the read: octal "78" stops at '8', giving 7 with one
    // character consumed.
    if (d >= radix) break;
    value = value * radix + d;
  }
  out = value;
  return i;
}

double ParseDecimal(const std::string& text) {
  // std::strtod in the "C" locale reads '.' as the decimal point.
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

bool IsDecimalDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

std::optional<std::uint64_t> ParseCount(std::string_view text, std::uint64_t most) {
  if (!IsDecimalDigits(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // With most = 255 and value 25: digit 6 fails, since (255-6)/10 = 24 < 25, while digit 5
    // passes, since 250/10 = 25, giving 255. Testing digit > most first keeps most - digit from
    // wrapping.
    if (digit > most || value > (most - digit) / 10) return std::nullopt;  // value * 10 + digit > most
    value = value * 10 + digit;
  }
  return value;
}

double LeadingNumber(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (!IsBlank(c)) s.push_back(c);

  // The count of digits read is ignored here: "&H" alone gives 0 and "&HFFzz" gives 255.
  if (s.size() >= 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
    double v = 0;
    ReadRadix(std::string_view(s).substr(2), (s[1] == 'H' || s[1] == 'h') ? 16 : 8, v);
    return v;
  }

  std::string num;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) num.push_back(s[i++]);
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i])) { num.push_back(s[i]); digits = true; }
    else if (s[i] == '.' && !point) { num.push_back('.'); point = true; }
    else break;
  }
  // A text with a sign or point but no digit, such as "-." or "", gives 0.
  if (!digits) return 0;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    std::size_t j = i + 1;
    std::string exp = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp.push_back(s[j++]);
    std::size_t start = j;
    while (j < s.size() && IsDigit(s[j])) exp.push_back(s[j++]);
    // An E with no digits after it is left out, so "2e" and "2e+" both read as 2.
    if (j > start) num += exp;
  }
  return ParseDecimal(num);
}

double StrictNumber(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsSpaceAround(text[b])) ++b;
  while (e > b && IsSpaceAround(text[e - 1])) --e;
  std::string_view s = text.substr(b, e - b);
  auto mismatch = [&]() -> double { Raise(ErrorKind::TypeMismatch, "not a number: \"" + std::string(text.substr(0, 64)) + "\""); };
  if (s.empty()) return mismatch();

  if (s.size() >= 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
    double v = 0;
    std::size_t used = ReadRadix(s.substr(2), (s[1] == 'H' || s[1] == 'h') ? 16 : 8, v);
    // Both "&H" with no digit and trailing characters such as "&H1G" fail.
    if (used == 0 || used != s.size() - 2) return mismatch();
    return v;
  }

  std::string num;
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') num.push_back(s[i++]);
  bool digits = false;
  // Integer part; ',' groups digits (thousands separator) and is dropped.
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i])) { num.push_back(s[i]); digits = true; }
    else if (s[i] == ',' && digits) continue;
    else break;
  }
  if (i < s.size() && s[i] == '.') {
    num.push_back('.');
    // Digits after the point count too, so ".5" is accepted; "5." is also accepted, with an empty
    // fraction.
    for (++i; i < s.size() && IsDigit(s[i]); ++i) { num.push_back(s[i]); digits = true; }
  }
  if (!digits) return mismatch();
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    num.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) num.push_back(s[i++]);
    std::size_t start = i;
    while (i < s.size() && IsDigit(s[i])) num.push_back(s[i++]);
    if (i == start) return mismatch();
  }
  if (i != s.size()) return mismatch();
  double v = ParseDecimal(num);
  // strtod gives infinity for an exponent such as "1e999", which becomes Overflow here rather than
  // a value.
  if (!std::isfinite(v)) Raise(ErrorKind::Overflow, "number out of range");
  return v;
}

double RoundHalfEven(double value) {
  // nearbyint rounds in the current mode, which is round-to-nearest-even.
  return std::nearbyint(value);
}

namespace {
template <typename T>
T Narrow(double value) {
  // Rounding comes first, so 255.5 rounds to 256 and overflows a uint8, while 254.5 rounds to 254.
  double r = RoundHalfEven(value);
  // The negated form also makes a NaN, which fails both comparisons, an Overflow.
  if (!(r >= static_cast<double>(std::numeric_limits<T>::min()) &&
        r <= static_cast<double>(std::numeric_limits<T>::max())))
    Raise(ErrorKind::Overflow, "value out of range");
  // max of int64 is not exactly representable: 2^63 passes the check above.
  if constexpr (sizeof(T) == 8) {
    if (r >= 9223372036854775808.0) Raise(ErrorKind::Overflow, "value out of range");
  }
  return static_cast<T>(r);
}
}  // namespace

std::uint8_t NarrowU8(double value) { return Narrow<std::uint8_t>(value); }
std::int32_t NarrowI32(double value) { return Narrow<std::int32_t>(value); }
std::int64_t NarrowI64(double value) { return Narrow<std::int64_t>(value); }

}  // namespace qlx
