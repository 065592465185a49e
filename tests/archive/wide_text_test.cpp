/*
 * Tests the conversions between UTF-8 and the platform's wide characters in both directions: valid
 * text, including an embedded NUL and characters beyond the basic plane, must come back unchanged,
 * while malformed UTF-8 and wide values that are not code points give no value at all.
 */
#include "archive/wide_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace qlx::archive {
namespace {

TEST(WideText, Utf8RoundTripsThroughThePlatformsWideCharacters) {
  // The length argument of 10 keeps the NUL and its tail, which a plain C string would cut off.
  for (const std::string& text : std::vector<std::string>{"", "plain", "Atualização/música", "\xE2\x82\xAC", "\xF0\x9F\x8E\xAE game",
                                 std::string("nul\0inside", 10)}) {
    const auto wide = WideFromUtf8(text);
    ASSERT_TRUE(wide.has_value()) << text;
    EXPECT_EQ(Utf8FromWide(*wide), text);
  }
  // Beyond the basic plane: two UTF-16 units on Windows, one wchar_t here.
  EXPECT_EQ(WideFromUtf8("\xF0\x9F\x8E\xAE")->size(), sizeof(wchar_t) == 2 ? 2u : 1u);
  EXPECT_EQ(*WideFromUtf8("a\xC3\xA9"), std::wstring(L"a\u00E9"));
}

TEST(WideText, WhatIsNotTextIsRefusedNotGuessed) {
  for (const std::string& bad : std::vector<std::string>{"\xC3", "\xC3(", "\xE2\x82", "\xFF", "\xC0\xAF" /* overlong '/' */,
                                "\xED\xA0\x80" /* a surrogate */, "\xF4\x90\x80\x80" /* beyond U+10FFFF */}) {
    EXPECT_FALSE(WideFromUtf8(bad).has_value()) << testing::PrintToString(bad);
  }
  EXPECT_FALSE(Utf8FromWide(std::wstring(1, static_cast<wchar_t>(0xD800))).has_value());
  // Only a 4-byte wchar_t can hold 0x110000, one past the last code point, so the check is skipped
  // where wchar_t has 2 bytes.
  if (sizeof(wchar_t) == 4) {
    EXPECT_FALSE(Utf8FromWide(std::wstring(1, static_cast<wchar_t>(0x110000))).has_value());
  }
}

}  // namespace
}  // namespace qlx::archive
