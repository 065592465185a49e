// Text drawing goes through this interface so that the painter does not depend
// on one font engine. OpenFont gives the platform's faces: a TrueType engine
// with the face fontconfig chooses (gfx/font_sdl.cpp), GDI on Windows
// (gfx/font_gdi.cpp).
// BoxFont is a deterministic stand-in for tests and the fallback when no real
// font can be opened. Everything that draws text (the bars' captions, the
// window's labels) goes through here, so every platform draws it from the same
// code; only the glyphs come from the platform.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gfx/color.h"
#include "gfx/geometry.h"
#include "gfx/pixel_buffer.h"

namespace qlx::gfx {

// Attributes of a requested font. size_points is in points at 96 pixels per
// inch (8.25 pt is an 11-pixel em).
struct FontSpec {
  std::string face = "Arial";
  double size_points = 8.25;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

class Font {
 public:
  virtual ~Font() = default;
  // Extent of one line of text: advance width and line height, in pixels.
  // Text is UTF-8, as every text inside the program; a byte that does not
  // start a valid sequence stands for itself (Latin-1).
  virtual Size Measure(std::string_view text) const = 0;
  // Draws the line with its top-left corner at (x, y), only inside clip (which
  // the caller has already intersected with the buffer).
  virtual void Draw(PixelBuffer& target, std::int32_t x, std::int32_t y, std::string_view text,
                    Colorref color, const Rect& clip) const = 0;
};

// A deterministic font: every character (code point) advances `advance` pixels and the line
// is `height` pixels high; a printable non-blank character draws as a solid box
// one pixel inside its cell (rows 2 to height-3). Used by tests, which need text
// whose pixels do not depend on the installed fonts, and as the stock font.
class BoxFont : public Font {
 public:
  explicit BoxFont(std::int32_t advance = 6, std::int32_t height = 13)
      : advance_(advance), height_(height) {}
  Size Measure(std::string_view text) const override;
  void Draw(PixelBuffer& target, std::int32_t x, std::int32_t y, std::string_view text,
            Colorref color, const Rect& clip) const override;

 private:
  std::int32_t advance_;
  std::int32_t height_;
};

// The font every painter uses while no other font is selected.
const Font& StockFont();

// The platform's face for the requested font (on Linux, the face fontconfig gives for
// spec.face, e.g. "Arial" -> Liberation Sans). Faces are
// opened once per distinct spec and shared; they stay usable for the process's
// life. Returns null when no face can be found or opened. GUI thread only.
std::shared_ptr<const Font> OpenFont(const FontSpec& spec);

// The characters of UTF-8 text, one code point each. A byte that does not
// start a valid sequence (a stray continuation byte, an overlong or cut-off
// sequence) counts as the Latin-1 character of that byte.
std::u32string DecodeUtf8(std::string_view text);

}  // namespace qlx::gfx
