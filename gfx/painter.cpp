/*
 * Paints into a PixelBuffer through a Painter that holds the selected bitmap, pen, brush, font,
 * background mode and colours, and a current position, like a classic device context. The Select
 * and Set calls swap one piece of state and hand back the old one for restoring. All fills
 * (rectangles, frames, lines, edges, PatBlt, opaque text backgrounds) funnel into FillSpan, which
 * clips to the bitmap in 64 bits and then draws by brush kind. BitBlt copies between two painters'
 * bitmaps after clipping against both.
 */
#include "gfx/painter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qlx::gfx {

namespace {

// Fills n pixels with one value. Spans are short rows (a bar is a few hundred
// pixels wide), so the fill seeds 16 pixels and then doubles with memcpy, which
// the C library vectorises; a plain loop is not vectorised at -O2.
void FillPixels(Pixel* p, std::size_t n, Pixel value) {
  const std::size_t seed = std::min<std::size_t>(n, 16);
  for (std::size_t i = 0; i < seed; ++i) p[i] = value;
  // Each memcpy copies the filled prefix onto the next stretch, so the source and destination
  // never overlap. For n=50: seed 16, then a chunk of 16 gives 32, then min(32,18)=18 gives 50.
  for (std::size_t done = seed; done < n;) {
    const std::size_t chunk = std::min(done, n - done);
    std::memcpy(p + done, p, chunk * sizeof(Pixel));
    done += chunk;
  }
}

// In C++, % keeps the dividend's sign, so the +8 and second % fold negatives into 0..7. For
// example, -3 gives 5, which keeps the pattern continuous across zero.
std::int64_t Mod8(std::int64_t v) { return ((v % 8) + 8) % 8; }

// Whether (x, y) lies on a line of the 8x8 hatch pattern.
bool HatchBit(std::int32_t style, std::int64_t x, std::int64_t y) {
  // The pattern is anchored to bitmap coordinates, not to the filled rectangle, so separate fills
  // line up.
  const std::int64_t cx = Mod8(x), cy = Mod8(y);
  switch (style) {
    case kHsHorizontal: return cy == 7;
    case kHsVertical: return cx == 7;
    case kHsFDiagonal: return cx == cy;
    case kHsBDiagonal: return cx + cy == 7;
    case kHsCross: return cx == 7 || cy == 7;
    case kHsDiagCross: return cx == cy || cx + cy == 7;
    default: return false;
  }
}

}  // namespace

Brush Brush::Solid(Colorref color) {
  Brush b;
  b.kind_ = Kind::Solid;
  // Only the low 24 bits of the colour are kept.
  b.color_ = color & 0xFFFFFF;
  return b;
}

std::optional<Brush> Brush::Hatch(std::int32_t style, Colorref color) {
  // A style outside kHsHorizontal..kHsDiagCross gives no brush rather than one that draws nothing.
  if (style < kHsHorizontal || style > kHsDiagCross) return std::nullopt;
  Brush b;
  b.kind_ = Kind::Hatch;
  b.color_ = color & 0xFFFFFF;
  b.hatch_ = style;
  return b;
}

std::optional<Brush> Brush::Pattern(std::shared_ptr<const PixelBuffer> bitmap) {
  // A null or empty bitmap is refused because FillSpan takes coordinates modulo the pattern's
  // width and height.
  if (!bitmap || bitmap->empty()) return std::nullopt;
  Brush b;
  b.kind_ = Kind::Pattern;
  b.pattern_ = std::move(bitmap);
  return b;
}

Painter::Painter() : bitmap_(&stock_bitmap_) {}

Painter::Painter(PixelBuffer* bitmap) : bitmap_(bitmap) {}

PixelBuffer* Painter::SelectBitmap(PixelBuffer* bitmap) {
  Touch();
  // Each Select/Set returns the previous value so the caller can put it back.
  return std::exchange(bitmap_, bitmap);
}

Pen Painter::SelectPen(const Pen& pen) {
  Touch();
  return std::exchange(pen_, pen);
}

Brush Painter::SelectBrush(const Brush& brush) {
  Touch();
  return std::exchange(brush_, brush);
}

const Font* Painter::SelectFont(const Font* font) {
  Touch();
  return std::exchange(font_, font);
}

BkMode Painter::SetBkMode(BkMode mode) {
  Touch();
  return std::exchange(bk_mode_, mode);
}

Colorref Painter::SetBkColor(Colorref color) {
  Touch();
  return std::exchange(bk_color_, color & 0xFFFFFF);
}

Colorref Painter::SetTextColor(Colorref color) {
  Touch();
  return std::exchange(text_color_, color & 0xFFFFFF);
}

void Painter::MoveTo(std::int32_t x, std::int32_t y) {
  Touch();
  position_ = {x, y};
}

void Painter::LineTo(std::int32_t x, std::int32_t y) {
  Touch();
  // The position moves even when there is no bitmap to draw on.
  const Point from = std::exchange(position_, Point{x, y});
  if (!bitmap_ || bitmap_->empty()) return;
  const Brush pen_brush = Brush::Solid(pen_.color);
  std::int64_t x0 = from.x, y0 = from.y;
  const std::int64_t x1 = x, y1 = y;
  // For example, (5,2)->(2,2) fills x=3..5: the end point is left out and the start point is kept.
  if (y0 == y1) {  // horizontal: x0 covered, x1 not
    if (x0 == x1) return;
    if (x0 < x1) FillSpan(x0, y0, x1, y0 + 1, pen_brush);
    else FillSpan(x1 + 1, y0, x0 + 1, y0 + 1, pen_brush);
    return;
  }
  if (x0 == x1) {
    if (y0 < y1) FillSpan(x0, y0, x0 + 1, y1, pen_brush);
    else FillSpan(x0, y1 + 1, x0 + 1, y0 + 1, pen_brush);
    return;
  }
  // Any other slope: Bresenham from the start point, the end point left out.
  // The styles only draw horizontal and vertical lines; this keeps LineTo total.
  const std::int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
  const std::int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  std::int64_t err = dx + dy;
  const Pixel p = ToPixel(pen_.color);
  // The loop stops on reaching the end point without plotting it. Pixels are checked one by one
  // because this path bypasses FillSpan's clipping.
  while (!(x0 == x1 && y0 == y1)) {
    if (x0 >= 0 && y0 >= 0 && x0 < bitmap_->width() && y0 < bitmap_->height()) {
      bitmap_->at(static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)) = p;
    }
    const std::int64_t e2 = 2 * err;
    if (e2 >= dy) { err += dy; x0 += sx; }
    if (e2 <= dx) { err += dx; y0 += sy; }
  }
}

void Painter::SetPixel(std::int32_t x, std::int32_t y, Colorref color) {
  Touch();
  if (bitmap_ && bitmap_->Contains(x, y)) bitmap_->at(x, y) = ToPixel(color);
}

void Painter::FillSpan(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                       const Brush& brush) {
  if (!bitmap_) return;
  // Clipping happens in 64 bits so that callers' int64 sums cannot overflow. After this the bounds
  // lie inside the bitmap, so the casts to int32 are exact. For example, x0=-5 and x1=10 on an
  // 8-wide bitmap become 0..8.
  x0 = std::max<std::int64_t>(x0, 0);
  y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min<std::int64_t>(x1, bitmap_->width());
  y1 = std::min<std::int64_t>(y1, bitmap_->height());
  if (x0 >= x1 || y0 >= y1) return;
  const auto cx0 = static_cast<std::int32_t>(x0), cx1 = static_cast<std::int32_t>(x1);
  const auto cy0 = static_cast<std::int32_t>(y0), cy1 = static_cast<std::int32_t>(y1);
  switch (brush.kind()) {
    case Brush::Kind::Solid: {
      const Pixel p = ToPixel(brush.color());
      const auto n = static_cast<std::size_t>(cx1 - cx0);
      if (n <= 32) {  // narrow spans (gaps, frame columns): plain stores
        for (std::int32_t y = cy0; y < cy1; ++y) {
          Pixel* row = bitmap_->row(y) + cx0;
          for (std::size_t i = 0; i < n; ++i) row[i] = p;
        }
        break;
      }
      // For wide spans, the first row is filled once and every later row is copied from it.
      FillPixels(bitmap_->row(cy0) + cx0, n, p);
      for (std::int32_t y = cy0 + 1; y < cy1; ++y) {
        std::memcpy(bitmap_->row(y) + cx0, bitmap_->row(cy0) + cx0, n * sizeof(Pixel));
      }
      break;
    }
    case Brush::Kind::Hatch: {
      const Pixel fg = ToPixel(brush.color()), bg = ToPixel(bk_color_);
      // Pattern bits get the brush colour. Other pixels get the background colour only in Opaque
      // mode and are left alone otherwise.
      const bool opaque = bk_mode_ == BkMode::Opaque;
      for (std::int32_t y = cy0; y < cy1; ++y) {
        Pixel* row = bitmap_->row(y);
        for (std::int32_t x = cx0; x < cx1; ++x) {
          if (HatchBit(brush.hatch(), x, y)) row[x] = fg;
          else if (opaque) row[x] = bg;
        }
      }
      break;
    }
    case Brush::Kind::Pattern: {
      const PixelBuffer& pat = *brush.pattern();
      for (std::int32_t y = cy0; y < cy1; ++y) {
        Pixel* row = bitmap_->row(y);
        // The pattern tiles from the bitmap origin. x and y are non-negative after clipping and
        // the pattern is non-empty, so both modulos are valid indices.
        const Pixel* prow = pat.row(y % pat.height());
        for (std::int32_t x = cx0; x < cx1; ++x) row[x] = prow[x % pat.width()];
      }
      break;
    }
  }
}

void Painter::FillRect(const Rect& r, const Brush& brush) {
  Touch();
  FillSpan(r.left, r.top, r.right, r.bottom, brush);
}

void Painter::FrameRect(const Rect& r, const Brush& brush) {
  Touch();
  // Four one-pixel sides; the corners are filled twice with the same brush.
  if (r.right <= r.left || r.bottom <= r.top) return;
  const std::int64_t l = r.left, t = r.top, rt = r.right, b = r.bottom;
  FillSpan(l, t, rt, t + 1, brush);
  FillSpan(l, b - 1, rt, b, brush);
  FillSpan(l, t, l + 1, b, brush);
  FillSpan(rt - 1, t, rt, b, brush);
}

void Painter::PatBlt(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  Touch();
  // A negative extent is normalised. For example, x=10 with width=-4 covers columns 6..9. It is
  // painted with the selected brush.
  std::int64_t x0 = x, y0 = y, x1 = std::int64_t{x} + width, y1 = std::int64_t{y} + height;
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  FillSpan(x0, y0, x1, y1, brush_);
}

void Painter::DrawEdge(const Rect& rect, std::uint32_t edge, std::uint32_t flags) {
  Touch();
  // Classic 3-D colours. An edge that mixes raised and sunken parts (etched,
  // bump) is drawn with highlight and shadow only, as the classic look does.
  const bool mixed = (edge & (kBdrRaisedOuter | kBdrRaisedInner)) &&
                     (edge & (kBdrSunkenOuter | kBdrSunkenInner));
  const Colorref light = GetSysColor(kColor3dLight), dark = GetSysColor(kColor3dDkShadow);
  const Colorref hilight = GetSysColor(kColorBtnHighlight), shadow = GetSysColor(kColorBtnShadow);
  std::int64_t l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
  // Draws one ring: tl on the top and left, br on the bottom and right. Top stops at r-1 and left
  // at b-1, so br owns the two far corners. The flagged sides then shrink by one pixel so the next
  // ring lands inside.
  auto border = [&](Colorref tl, Colorref br) {
    const Brush tlb = Brush::Solid(tl), brb = Brush::Solid(br);
    if (flags & kBfTop) FillSpan(l, t, r - 1, t + 1, tlb);
    if (flags & kBfLeft) FillSpan(l, t, l + 1, b - 1, tlb);
    if (flags & kBfBottom) FillSpan(l, b - 1, r, b, brb);
    if (flags & kBfRight) FillSpan(r - 1, t, r, b, brb);
    if (flags & kBfLeft) ++l;
    if (flags & kBfTop) ++t;
    if (flags & kBfRight) --r;
    if (flags & kBfBottom) --b;
  };
  // The outer ring is drawn before the inner one. When both raised and sunken bits are set for a
  // ring, raised wins.
  if (edge & kBdrRaisedOuter) border(mixed ? hilight : light, mixed ? shadow : dark);
  else if (edge & kBdrSunkenOuter) border(shadow, hilight);
  if (edge & kBdrRaisedInner) border(hilight, shadow);
  else if (edge & kBdrSunkenInner) border(mixed ? shadow : dark, mixed ? hilight : light);
}

Rect Painter::MeasureText(const Rect& rect, std::string_view text) const {
  // With no font selected, text is measured and drawn with the stock font.
  const Font& font = font_ ? *font_ : StockFont();
  const Size s = font.Measure(text);
  // The sums are formed in 64 bits before being narrowed to the Rect's int32 fields.
  return {rect.left, rect.top, static_cast<std::int32_t>(std::int64_t{rect.left} + s.width),
          static_cast<std::int32_t>(std::int64_t{rect.top} + s.height)};
}

void Painter::DrawText(const Rect& rect, std::string_view text) {
  Touch();
  if (!bitmap_ || bitmap_->empty()) return;
  const Rect clip{std::max(rect.left, 0), std::max(rect.top, 0),
                  std::min(rect.right, bitmap_->width()), std::min(rect.bottom, bitmap_->height())};
  if (clip.left >= clip.right || clip.top >= clip.bottom) return;
  const Font& font = font_ ? *font_ : StockFont();
  // In Opaque mode the measured text extent, clipped, is filled with the background colour before
  // the glyphs go on top.
  if (bk_mode_ == BkMode::Opaque) {
    const Size s = font.Measure(text);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{rect.left} + s.width, clip.right);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{rect.top} + s.height, clip.bottom);
    FillSpan(clip.left, clip.top, x1, y1, Brush::Solid(bk_color_));
  }
  // Font::Draw expects a clip already intersected with the buffer, which the clip computed here
  // is.
  font.Draw(*bitmap_, rect.left, rect.top, text, text_color_, clip);
}

bool Painter::BitBlt(Painter& dst, std::int32_t xd, std::int32_t yd, std::int32_t width,
                     std::int32_t height, const Painter& src, std::int32_t xs, std::int32_t ys) {
  dst.Touch();
  PixelBuffer* d = dst.bitmap_;
  const PixelBuffer* s = src.bitmap_;
  if (!d || !s || width <= 0 || height <= 0) return false;
  // Clip in 64 bits against both bitmaps, moving both origins together.
  std::int64_t sx = xs, sy = ys, dx = xd, dy = yd, w = width, h = height;
  // When a coordinate is negative, both origins advance by the overshoot and the extent shrinks by
  // the same amount. For example, xs=-3, xd=10 and width 20 become sx=0, dx=13 and w=17.
  auto clip_low = [](std::int64_t& a, std::int64_t& other, std::int64_t& extent) {
    if (a < 0) { other -= a; extent += a; a = 0; }
  };
  clip_low(sx, dx, w);
  clip_low(sy, dy, h);
  clip_low(dx, sx, w);
  clip_low(dy, sy, h);
  w = std::min({w, s->width() - sx, d->width() - dx});
  h = std::min({h, s->height() - sy, d->height() - dy});
  if (w <= 0 || h <= 0) return false;
  // When copying within one bitmap to a lower place, rows go bottom-up so that no source row is
  // overwritten before it is read. memmove covers overlap within a row.
  const bool bottom_up = d == s && dy > sy;
  for (std::int64_t i = 0; i < h; ++i) {
    const std::int64_t row = bottom_up ? h - 1 - i : i;
    std::memmove(d->row(static_cast<std::int32_t>(dy + row)) + dx,
                 s->row(static_cast<std::int32_t>(sy + row)) + sx,
                 static_cast<std::size_t>(w) * sizeof(Pixel));
  }
  // Returns true only when at least one pixel was copied.
  return true;
}

}  // namespace qlx::gfx
