#include "gfx/font.h"

#include <algorithm>

namespace qlx::gfx {

// Written by hand: the standard library's UTF-8 conversions are deprecated, and
// the rule for bad bytes (each one is its Latin-1 character) must be the same
// for every platform's font, which a font engine's own decoder would not give.
std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t cp = lead;
    char32_t least = 0;  // the smallest code point of that length: shorter forms are overlong
    if (lead >= 0xC2 && lead <= 0xDF) { extra = 1; cp = lead & 0x1F; least = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { extra = 2; cp = lead & 0x0F; least = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { extra = 3; cp = lead & 0x07; least = 0x10000; }
    bool ok = extra > 0 && extra < text.size() - i;
    for (std::size_t k = 1; ok && k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(cp);
      i += extra + 1;
    } else {
      out.push_back(lead);
      ++i;
    }
  }
  return out;
}

Size BoxFont::Measure(std::string_view text) const {
  return {static_cast<std::int32_t>(DecodeUtf8(text).size()) * advance_, height_};
}

void BoxFont::Draw(PixelBuffer& target, std::int32_t x, std::int32_t y, std::string_view text,
                   Colorref color, const Rect& clip) const {
  const Pixel p = ToPixel(color);
  const std::u32string chars = DecodeUtf8(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] <= U' ') continue;
    const std::int64_t cell = std::int64_t{x} + static_cast<std::int64_t>(i) * advance_;
    const std::int64_t x0 = std::max<std::int64_t>(cell + 1, clip.left);
    const std::int64_t x1 = std::min<std::int64_t>(cell + advance_ - 1, clip.right);
    const std::int64_t y0 = std::max<std::int64_t>(std::int64_t{y} + 2, clip.top);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + height_ - 2, clip.bottom);
    for (std::int64_t yy = y0; yy < y1; ++yy) {
      for (std::int64_t xx = x0; xx < x1; ++xx) {
        target.at(static_cast<std::int32_t>(xx), static_cast<std::int32_t>(yy)) = p;
      }
    }
  }
}

const Font& StockFont() {
  static const BoxFont font;
  return font;
}

}  // namespace qlx::gfx
