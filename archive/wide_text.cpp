/*
 * Converts between UTF-8 and wchar_t strings, writing a code point as a UTF-16 surrogate pair when
 * wchar_t is two bytes and as one unit otherwise. Both directions decode to a code point, check it
 * with Scalar, then encode with PutWide or PutUtf8, and return nullopt at the first invalid unit.
 */
#include "archive/wide_text.h"

#include <cstdint>

namespace qlx::archive {

namespace {

constexpr bool kUtf16 = sizeof(wchar_t) == 2;

// A Unicode scalar value: at most U+10FFFF and outside the surrogate range D800–DFFF.
bool Scalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Expects a scalar value; for example U+00E9 gives 0xC3 0xA9.
void PutUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void PutWide(std::wstring& out, std::uint32_t c) {
  // For example U+1F600: 0xF600 after the subtraction, then 0xD83D and 0xDE00.
  if (kUtf16 && c >= 0x10000) {
    c -= 0x10000;
    out += static_cast<wchar_t>(0xD800 | (c >> 10));
    out += static_cast<wchar_t>(0xDC00 | (c & 0x3FF));
  } else {
    out += static_cast<wchar_t>(c);
  }
}

}  // namespace

std::optional<std::wstring> WideFromUtf8(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    int more = 0;
    std::uint32_t c = 0;
    // Refuses overlong forms: C0 80 decodes to 0, below 0x80, and is refused.
    std::uint32_t least = 0;  // the smallest value that needs this many bytes
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      more = 1, c = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      more = 2, c = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      more = 3, c = b & 0x07, least = 0x10000;
    } else {
      return std::nullopt;
    }
    // A sequence cut short by the end of the input is refused before any continuation byte is
    // read.
    if (utf8.size() - i <= static_cast<std::size_t>(more)) return std::nullopt;
    for (int k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    if (c < least || !Scalar(c)) return std::nullopt;
    PutWide(out, c);
    i += static_cast<std::size_t>(more) + 1;
  }
  return out;
}

std::optional<std::string> Utf8FromWide(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(wide[i]);
    // An unpaired high or low surrogate stays as it is, and Scalar then refuses it.
    if (kUtf16 && c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      const auto low = static_cast<std::uint32_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (!Scalar(c)) return std::nullopt;
    PutUtf8(out, c);
  }
  return out;
}

}  // namespace qlx::archive
