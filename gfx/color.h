// Colours as the drawing code passes them around.
//
// A Colorref is 0x00BBGGRR: red in the low byte. Pixels in a PixelBuffer are
// stored as 0x00RRGGBB (XRGB8888, what a 32-bit DIB and a toolkit's XRGB surface hold);
// ToPixel/FromPixel convert between the two.
#pragma once

#include <cstdint>

namespace qlx::gfx {

using Colorref = std::uint32_t;
using Pixel = std::uint32_t;

constexpr Colorref Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr std::uint32_t RedOf(Colorref c) { return c & 0xFF; }
constexpr std::uint32_t GreenOf(Colorref c) { return (c >> 8) & 0xFF; }
constexpr std::uint32_t BlueOf(Colorref c) { return (c >> 16) & 0xFF; }

constexpr Pixel ToPixel(Colorref c) {
  return (RedOf(c) << 16) | (GreenOf(c) << 8) | BlueOf(c);
}
constexpr Colorref FromPixel(Pixel p) {
  return Rgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// System colour indices used by the drawing code (the classic numbering).
enum SysColorIndex : std::uint32_t {
  kColorScrollbar = 0,
  kColorBackground = 1,
  kColorActiveCaption = 2,
  kColorInactiveCaption = 3,
  kColorMenu = 4,
  kColorWindow = 5,
  kColorWindowFrame = 6,
  kColorMenuText = 7,
  kColorWindowText = 8,
  kColorCaptionText = 9,
  kColorActiveBorder = 10,
  kColorInactiveBorder = 11,
  kColorAppWorkspace = 12,
  kColorHighlight = 13,
  kColorHighlightText = 14,
  kColorBtnFace = 15,   // also 3-D face
  kColorBtnShadow = 16, // also 3-D shadow
  kColorGrayText = 17,
  kColorBtnText = 18,
  kColorInactiveCaptionText = 19,
  kColorBtnHighlight = 20,  // also 3-D highlight
  kColor3dDkShadow = 21,
  kColor3dLight = 22,
  kColorInfoText = 23,
  kColorInfoBk = 24,
  kColorHotLight = 26,
  kColorGradientActiveCaption = 27,
  kColorGradientInactiveCaption = 28,
  kColorMenuHilight = 29,
  kColorMenuBar = 30,
};

// The system colour for an index, from a fixed table of the classic desktop
// scheme (the drawing must look the same on every machine). An index outside
// the table gives 0 (black).
Colorref GetSysColor(std::uint32_t index);

}  // namespace qlx::gfx
