// UTF-8 text to and from the platform's wide characters (wchar_t: UTF-32 on
// Linux, UTF-16 on Windows), for the UnRAR library's wide names.
//
// Hand-written: the standard conversion facets are deprecated and depend on
// the locale, and the two widths are the only difference between platforms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qlx::archive {

// Nullopt when `utf8` is not valid UTF-8 (or names a surrogate or a code point
// beyond U+10FFFF).
std::optional<std::wstring> WideFromUtf8(std::string_view utf8);

// Nullopt when `wide` holds an unpaired surrogate or a value beyond U+10FFFF.
std::optional<std::string> Utf8FromWide(std::wstring_view wide);

}  // namespace qlx::archive
