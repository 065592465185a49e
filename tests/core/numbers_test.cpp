#include "core/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "platform/failure.h"

namespace qlx {
namespace {

TEST(LeadingNumber, ReadsTheNumberInFront) {
  struct Case { const char* text; double expected; };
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
  struct Case { const char* text; std::optional<double> expected; };  // nullopt: type mismatch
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
