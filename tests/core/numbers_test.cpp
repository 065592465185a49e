/*
 * Pins the number rules of platform/numbers.h. LeadingNumber reads as much of a number as stands
 * at the front and gives 0 when none does. StrictNumber needs the whole text to be one number and
 * raises TypeMismatch otherwise. ParseCount and IsDecimalDigits take plain decimal digits only,
 * ParseCount also applying an upper bound. The Narrow functions round halves to even and raise
 * Overflow outside their type's range.
 */
#include "platform/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/failure.h"

namespace qlx {
namespace {

TEST(LeadingNumber, ReadsTheNumberInFront) {
  struct Case { const char* text; double expected; };
  // Blanks are skipped even between digits and around the sign or exponent ("- 4" is -4, "1 e 2"
  // is 100); the comma stops the reading ("1,9" is 1), as does a second point; &H reads hex and &O
  // octal; an exponent mark without digits is dropped ("2e" is 2).
  const Case cases[] = {
      {"", 0},        {"abc", 0},       {"7abc", 7},      {"1 2", 12},     {" \t\n42", 42},
      {"2.5", 2.5},   {"3.5", 3.5},     {"1,9", 1},       {"&H0A", 10},    {"&h1f", 31},
      {"&O17", 15},   {"&Hzz", 0},      {"-1", -1},       {"+3", 3},       {"1.2.3", 1.2},
      {"1e3", 1000},  {"1E+2x", 100},   {"2e", 2},        {".5", 0.5},     {"12\r\n", 12},
      {"256", 256},   {"- 4", -4},      {"1 e 2", 100},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.expected) << '"' << c.text << '"';
}

TEST(StrictNumber, AcceptsOnlyAWholeNumber) {
  // nullopt means the text must raise TypeMismatch.
  struct Case { const char* text; std::optional<double> expected; };  // nullopt: type mismatch
  // Unlike LeadingNumber, a comma is taken inside a number ("1,000" is 1000) and blanks only
  // around it, so "1 2" is refused; "&H", "1e" and "." lack the digits they need.
  const Case cases[] = {
      {"5", 5},         {" 12 ", 12},       {"3.5", 3.5},     {"-2", -2},     {"1,000", 1000},
      {"&H10", 16},     {"1e2", 100},       {"", std::nullopt},  {"   ", std::nullopt},
      {"12abc", std::nullopt}, {"abc", std::nullopt}, {"1.2.3", std::nullopt}, {"&H", std::nullopt},
      {"1e", std::nullopt},    {"1 2", std::nullopt}, {".", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      EXPECT_DOUBLE_EQ(StrictNumber(c.text), *c.expected) << '"' << c.text << '"';
    } else {
      try {
        StrictNumber(c.text);
        ADD_FAILURE() << "no failure for \"" << c.text << '"';
      } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), ErrorKind::TypeMismatch) << c.text;
      }
    }
  }
}

// The count rule: digits only, and at most the bound.
TEST(ParseCount, ReadsDecimalDigitsUpToTheBound) {
  // The full unsigned 64-bit range, used to test the bound apart from kMaxCount.
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  struct Case { const char* text; std::uint64_t most; std::optional<std::uint64_t> expected; };
  // The bound is inclusive: at 255, "255" passes and "256" does not; with a bound of 0, only "0"
  // passes. Texts past 2^64 - 1 fail even with kAll as the bound.
  const Case cases[] = {
      {"0", kMaxCount, 0},
      {"42", kMaxCount, 42},
      {"007", kMaxCount, 7},
      {"9223372036854775807", kMaxCount, kMaxCount},
      {"9223372036854775808", kMaxCount, std::nullopt},
      {"18446744073709551615", kAll, kAll},
      {"18446744073709551616", kAll, std::nullopt},
      {"99999999999999999999", kAll, std::nullopt},
      {"255", 255, 255},
      {"256", 255, std::nullopt},
      {"0", 0, 0},
      {"5", 0, std::nullopt},
      // What the number rules read and the count rule does not.
      {"", kMaxCount, std::nullopt},
      {" 5", kMaxCount, std::nullopt},
      {"5 ", kMaxCount, std::nullopt},
      {"+5", kMaxCount, std::nullopt},
      {"-1", kMaxCount, std::nullopt},
      {"3.5", kMaxCount, std::nullopt},
      {"1e3", kMaxCount, std::nullopt},
      {"1,000", kMaxCount, std::nullopt},
      {"&H10", kMaxCount, std::nullopt},
      {"12abc", kMaxCount, std::nullopt},
      {"\xd9\xa3", kMaxCount, std::nullopt},  // an Arabic-Indic digit
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseCount(c.text, c.most), c.expected) << '"' << c.text << "\" at most " << c.most;
  // The form, whatever the value: a Content-Length too large to count is
  // still a number (its body runs to the end of the connection).
  for (const char* digits : {"0", "007", "99999999999999999999999"}) EXPECT_TRUE(IsDecimalDigits(digits)) << digits;
  for (const char* other : {"", " 1", "1 ", "+1", "1.0", "1a", "&H1"}) EXPECT_FALSE(IsDecimalDigits(other)) << other;
  EXPECT_EQ(ParseCount("18446744073709551615"), std::nullopt) << "the default bound is 2^63 - 1";
}

// 255.5 rounds to 256 and -0.6 rounds to -1, so both overflow, while 0.5 rounds to 0 and passes;
// NaN and infinity always overflow. 2147483648.0 is 2^31 and 9223372036854775808.0 is 2^63, each
// one past its type's largest value.
TEST(Narrowing, RoundsHalvesToEvenAndChecksTheRange) {
  EXPECT_EQ(NarrowU8(2.5), 2);
  EXPECT_EQ(NarrowU8(3.5), 4);
  EXPECT_EQ(NarrowU8(0.5), 0);
  EXPECT_EQ(NarrowU8(255.4), 255);
  EXPECT_EQ(NarrowI32(-2.5), -2);
  EXPECT_EQ(NarrowI32(12.5), 12);
  EXPECT_EQ(NarrowI32(37.5), 38);
  EXPECT_EQ(NarrowI32(2147483647.0), 2147483647);
  EXPECT_EQ(NarrowI64(4294967296.0), 4294967296LL);
  const double overflowing[] = {-1, 256, 255.5, -0.6, std::nan(""), INFINITY};
  for (double v : overflowing) {
    try {
      NarrowU8(v);
      ADD_FAILURE() << v;
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), ErrorKind::Overflow);
    }
  }
  EXPECT_THROW(NarrowI32(2147483648.0), Failure);
  EXPECT_THROW(NarrowI64(9223372036854775808.0), Failure);
}

}  // namespace
}  // namespace qlx
