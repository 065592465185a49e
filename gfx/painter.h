// A painter with the semantics of a GDI device context, over a PixelBuffer.
//
// It is what the drawing code calls a DC: it has a bitmap selected into it
// (the pixels it draws on; it owns none), a selected pen, brush and font, a
// background mode and colour, a text colour and a current position. Every
// drawing call is clipped to the selected bitmap. Geometry follows GDI:
//   - FillRect/PatBlt cover left..right-1 and top..bottom-1; FrameRect draws a
//     one-pixel border just inside the rectangle;
//   - LineTo covers its start point and stops one pixel before its end point;
//   - hatch brushes are 8x8 patterns aligned to the bitmap's origin: the hatch
//     lines take the brush colour, the spaces take the background colour in
//     Opaque mode and are left alone in Transparent mode;
//   - pattern brushes tile their bitmap from the bitmap's origin.
// Calls that GDI would refuse (no bitmap, a brush that could not be made) draw
// nothing and report nothing.
//
// serial() changes whenever the painter draws or changes its state; callers use
// it to tell whether anyone touched a DC since they last looked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "gfx/color.h"
#include "gfx/font.h"
#include "gfx/geometry.h"
#include "gfx/pixel_buffer.h"

namespace qlx::gfx {

enum class BkMode { Transparent = 1, Opaque = 2 };

enum HatchStyle : std::int32_t {
  kHsHorizontal = 0,
  kHsVertical = 1,
  kHsFDiagonal = 2,
  kHsBDiagonal = 3,
  kHsCross = 4,
  kHsDiagCross = 5,
};

class Brush {
 public:
  enum class Kind { Solid, Hatch, Pattern };

  static Brush Solid(Colorref color);
  // Null for an index outside 0..5 (the platform refuses it).
  static std::optional<Brush> Hatch(std::int32_t style, Colorref color);
  // Null when there is no bitmap or it is empty. The brush keeps the bitmap alive.
  static std::optional<Brush> Pattern(std::shared_ptr<const PixelBuffer> bitmap);

  Kind kind() const { return kind_; }
  Colorref color() const { return color_; }
  std::int32_t hatch() const { return hatch_; }
  const PixelBuffer* pattern() const { return pattern_.get(); }

 private:
  Kind kind_ = Kind::Solid;
  Colorref color_ = 0;
  std::int32_t hatch_ = 0;
  std::shared_ptr<const PixelBuffer> pattern_;
};

// A solid pen one pixel wide.
struct Pen {
  Colorref color = 0;
};

// DrawEdge flags.
enum EdgeFlags : std::uint32_t {
  kBdrRaisedOuter = 0x1,
  kBdrSunkenOuter = 0x2,
  kBdrRaisedInner = 0x4,
  kBdrSunkenInner = 0x8,
  kEdgeRaised = kBdrRaisedOuter | kBdrRaisedInner,
  kEdgeSunken = kBdrSunkenOuter | kBdrSunkenInner,
  kEdgeEtched = kBdrSunkenOuter | kBdrRaisedInner,
  kEdgeBump = kBdrRaisedOuter | kBdrSunkenInner,
  kBfLeft = 0x1,
  kBfTop = 0x2,
  kBfRight = 0x4,
  kBfBottom = 0x8,
  kBfRect = kBfLeft | kBfTop | kBfRight | kBfBottom,
};

class Painter {
 public:
  // A memory painter: a 1x1 stock bitmap is selected until another one is.
  Painter();
  // A painter over a bitmap it does not own (e.g. a control's own surface).
  explicit Painter(PixelBuffer* bitmap);
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // Selects a bitmap and returns the one it displaced. Null selects nothing.
  PixelBuffer* SelectBitmap(PixelBuffer* bitmap);
  PixelBuffer* bitmap() const { return bitmap_; }

  Pen SelectPen(const Pen& pen);
  // Returns the brush it displaced; the painter keeps a copy of the brush.
  Brush SelectBrush(const Brush& brush);
  // Null selects the stock font. Returns the font it displaced (null = stock).
  // The caller keeps the font alive while it is selected.
  const Font* SelectFont(const Font* font);

  BkMode SetBkMode(BkMode mode);
  BkMode bk_mode() const { return bk_mode_; }
  Colorref SetBkColor(Colorref color);
  Colorref bk_color() const { return bk_color_; }
  Colorref SetTextColor(Colorref color);
  Colorref text_color() const { return text_color_; }

  void MoveTo(std::int32_t x, std::int32_t y);
  void LineTo(std::int32_t x, std::int32_t y);
  void SetPixel(std::int32_t x, std::int32_t y, Colorref color);
  void FillRect(const Rect& rect, const Brush& brush);
  void FrameRect(const Rect& rect, const Brush& brush);
  // PATCOPY with the selected brush; a negative width or height extends left or up.
  void PatBlt(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
  void DrawEdge(const Rect& rect, std::uint32_t edge, std::uint32_t flags);

  // DrawText with DT_CALCRECT on one line: returns rect with right and bottom
  // set to left + width and top + height of the text in the selected font.
  Rect MeasureText(const Rect& rect, std::string_view text) const;
  // DrawText with DT_SINGLELINE | DT_LEFT | DT_TOP: text from the top-left of
  // rect, clipped to rect, in the text colour. In Opaque mode the text's cell
  // is first filled with the background colour.
  void DrawText(const Rect& rect, std::string_view text);

  // SRCCOPY of a width x height block from src at (xs, ys) to dst at (xd, yd),
  // clipped to both bitmaps. Returns false when nothing could be copied.
  static bool BitBlt(Painter& dst, std::int32_t xd, std::int32_t yd, std::int32_t width,
                     std::int32_t height, const Painter& src, std::int32_t xs, std::int32_t ys);

  std::uint64_t serial() const { return serial_; }

 private:
  // Fills the clipped span [x0, x1) x [y0, y1) with brush (64-bit bounds so
  // that any 32-bit rectangle can be clipped without overflow).
  void FillSpan(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                const Brush& brush);
  void Touch() { ++serial_; }

  PixelBuffer stock_bitmap_{1, 1, 0x00FFFFFF};
  PixelBuffer* bitmap_ = nullptr;
  Pen pen_{};
  Brush brush_ = Brush::Solid(Rgb(255, 255, 255));
  const Font* font_ = nullptr;
  BkMode bk_mode_ = BkMode::Opaque;
  Colorref bk_color_ = Rgb(255, 255, 255);
  Colorref text_color_ = Rgb(0, 0, 0);
  Point position_{};
  std::uint64_t serial_ = 0;
};

}  // namespace qlx::gfx
