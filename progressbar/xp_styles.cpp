// The XP styles (Segmented, Smooth, Searching) and the two public drawing
// members every style is built from, DrawLine and DrawGradient.
#include "gfx/color.h"
#include "platform/failure.h"
#include "progressbar/number_conversion.h"
#include "progressbar/xp_progressbar.h"

namespace qlx {

using bar::Add;
using bar::Sub;
using bar::ToLong;

// Width and Height are the line's end point, not a size. The previous pen is restored so callers
// keep their own. A null painter draws nothing.
void XP_ProgressBar::DrawLine(std::int32_t X, std::int32_t Y, std::int32_t Width,
                              std::int32_t Height, qlx::gfx::Painter* cHdc, std::int32_t Color) {
  if (!cHdc) return;
  const qlx::gfx::Pen old = cHdc->SelectPen(qlx::gfx::Pen{ResolveColor(Color)});
  cHdc->MoveTo(X, Y);
  cHdc->LineTo(Width, Height);
  cHdc->SelectPen(old);
}

void XP_ProgressBar::DrawGradient(std::int32_t& lEndColor, std::int32_t& lStartcolor,
                                  std::int32_t X, std::int32_t Y, std::int32_t X2,
                                  std::int32_t Y2, qlx::gfx::Painter* hdc, bool bH) {
  // Errors inside are ignored: a failing step is skipped and the next one runs.
  lEndColor = static_cast<std::int32_t>(ResolveColor(lEndColor));
  lStartcolor = static_cast<std::int32_t>(ResolveColor(lStartcolor));
  const float r0 = static_cast<float>(lEndColor & 0xFF);
  const float g0 = static_cast<float>((lEndColor >> 8) & 0xFF);
  const float b0 = static_cast<float>((lEndColor >> 16) & 0xFF);
  const float r1 = static_cast<float>(lStartcolor & 0xFF);
  const float g1 = static_cast<float>((lStartcolor >> 8) & 0xFF);
  const float b1 = static_cast<float>((lStartcolor >> 16) & 0xFF);
  // X2 or Y2 is the step count, not an end coordinate. Steps 0..n draw n+1 lines, with the end
  // colour at step 0 and the start colour at step n. For example, black to red with n = 5 gives a
  // step of 51, producing red 0, 51, …, 255.
  const std::int32_t n = bH ? X2 : Y2;
  // Single-precision steps; a count of 0 fails the division, leaving them 0.
  float sr = 0, sg = 0, sb = 0;
  if (n != 0) {
    const float fn = static_cast<float>(n);
    sr = (r1 - r0) / fn;
    sg = (g1 - g0) / fn;
    sb = (b1 - b0) / fn;
  }
  // The 64-bit counter cannot wrap when n is INT32_MAX, and a negative n draws nothing.
  for (std::int64_t i = 0; i <= n; ++i) {
    try {
      const float fi = static_cast<float>(i);
      const float fr = r0 + sr * fi, fg = g0 + sg * fi, fb = b0 + sb * fi;
      const std::int32_t r = bar::ToInteger(fr), g = bar::ToInteger(fg), b = bar::ToInteger(fb);
      if (r < 0 || g < 0 || b < 0) continue;  // RGB() refuses negative channels
      const auto color = static_cast<std::int32_t>(
          qlx::gfx::Rgb(static_cast<std::uint32_t>(std::min(r, 255)), static_cast<std::uint32_t>(std::min(g, 255)),
                   static_cast<std::uint32_t>(std::min(b, 255))));
      const auto step = static_cast<std::int32_t>(i);
      if (bH) {
        const std::int32_t x = Add(X, step);
        DrawLine(x, Y, x, Y2, hdc, color);
      } else {
        const std::int32_t y = Add(Y, step);
        DrawLine(X, y, X2, y, hdc, color);
      }
    } catch (const Failure&) {
      continue;
    }
  }
}

// The colours are taken by value, so the resolved values DrawGradient writes back stay local.
void XP_ProgressBar::Gradient(std::int32_t end_color, std::int32_t start_color, std::int32_t X,
                              std::int32_t Y, std::int32_t X2, std::int32_t Y2, bool bH) {
  DrawGradient(end_color, start_color, X, Y, X2, Y2, m_hDC, bH);
}

// This shifts the client left edge by 3, which DrawXPFrame undoes, so the layout must run before
// the frame. In horizontal mode, W = 103 and percent 49 give fraction 0.5 and x = 53. Segmented
// has stride 8, and (53-3)%8 = 2, so right becomes 51.
void XP_ProgressBar::LayoutXPFill() {
  m_ChunkWidth = m_Scrolling == kSegmented ? 6 : 0;
  m_ChunkGap = 2;
  const std::int32_t s = m_ChunkGap + m_ChunkWidth;
  m_ClientRect.left = Add(m_ClientRect.left, 3);
  m_FillRect = m_ClientRect;
  m_Fraction = m_Percent / 98.0;
  // StoreValue caps only the upper end, so a negative percent is drawn as empty.
  if (m_Fraction < 0) m_Fraction = 0;
  const std::int32_t W = m_ClientRect.right, H = m_ClientRect.bottom;
  if (m_Orientation == kHorizontal) {
    const std::int32_t x = ToLong(Sub(W, 3) * m_Fraction + 3);
    m_FillRect.right = Sub(x, Sub(x, 3) % s);
    if (m_FillRect.right < 3) m_FillRect.right = 3;
  } else {
    // In vertical mode the fill grows upward. For example, H = 50 and percent 49 give y = 25, and
    // (25-50)%8 = -1, so top becomes 26.
    m_Fraction = 1 - m_Fraction;
    const std::int32_t y = ToLong(H * m_Fraction);
    m_FillRect.top = Sub(y, Sub(y, H) % s);
    if (m_FillRect.top > H) m_FillRect.top = H;
  }
}

void XP_ProgressBar::DrawXPFill() {
  const std::int32_t W = m_ClientRect.right, H = m_ClientRect.bottom;
  const std::int32_t l150 = LightenColor(m_Color, 150);
  if (m_Orientation == kHorizontal) {
    // A short horizontal fill is shown 12 pixels wide. When right+4 would pass W, e pulls the fill
    // end 4 pixels back.
    if (m_FillRect.right <= 14) m_FillRect.right = 12;
    const std::int32_t e = Add(m_FillRect.right, 4) > W ? Sub(m_FillRect.right, 4) : m_FillRect.right;
    if (m_Scrolling == kSearching) {
      DrawSearchingBlocks();
      return;
    }
    // With n = 6, rows 3..9 ramp from l150 at the top to m_Color. The mirrored ramp at H-10..H-4
    // runs the other way, and the solid band fills between them.
    Gradient(l150, m_Color, 4, 3, e, 6, false);
    FillSolidRect({4, 8, e, Sub(H, 8)}, m_Color, m_hDC);
    Gradient(m_Color, l150, 4, Sub(H, 10), e, 6, false);
  } else {
    const std::int32_t t = m_FillRect.top;
    if (m_Scrolling == kSearching) {
      DrawSearchingBlocks();
      return;
    }
    // With n = 4, columns 4..8 ramp from l150 to m_Color. Columns W-8..W-4 mirror it, and the
    // solid fill covers 9..W-8.
    Gradient(l150, m_Color, 4, t, 4, H, true);
    FillSolidRect({9, t, Sub(W, 8), H}, m_Color, m_hDC);
    Gradient(m_Color, l150, Sub(W, 8), t, 4, H, true);
  }
}

void XP_ProgressBar::DrawSearchingBlocks() {
  const std::int32_t W = m_ClientRect.right, H = m_ClientRect.bottom;
  // Three blocks, 12 apart, are each lighter than the next (amounts 220/200, 180/160, 140/120).
  // Each is 10 lines deep because n = 9. In horizontal mode, (100-percent)*0.45 shifts the blocks
  // left: at percent 0 they start 45 pixels before the fill end.
  for (std::int32_t i = 0; i < 3; ++i) {
    const std::int32_t from = LightenColor(m_Color, 220 - 40 * i);
    const std::int32_t to = LightenColor(m_Color, 200 - 40 * i);
    const std::int32_t offset = (m_ChunkGap + 10) * i;
    if (m_Orientation == kHorizontal) {
      const std::int32_t x = ToLong(Add(m_FillRect.right, offset) - (100 - m_Percent) / 100.0 * 45);
      Gradient(from, to, x, 3, 9, Sub(H, 2), true);
    } else {
      Gradient(from, to, Sub(W, 2), Add(m_FillRect.top, offset), 2, 9, false);
    }
  }
}

// The chunk gaps are painted white. In horizontal mode, starting from fill left 3 with chunk width
// 6, the first gap rect runs from x 10 to 12, then 18 to 20, and so on. In vertical mode the gaps
// walk upward from the fill bottom, each starting 2 above y. The 64-bit counters keep the loops
// from wrapping.
void XP_ProgressBar::DrawChunkGaps() {
  const qlx::gfx::Brush white = qlx::gfx::Brush::Solid(qlx::gfx::Rgb(255, 255, 255));
  const std::int32_t s = m_ChunkGap + m_ChunkWidth;
  if (m_Orientation == kHorizontal) {
    for (std::int64_t x = std::int64_t{m_FillRect.left} + m_ChunkWidth; x <= m_FillRect.right; x += s) {
      const auto gx = static_cast<std::int32_t>(x);
      m_ChunkRect = {Add(gx, 1), m_ClientRect.top, Add(Add(gx, 1), m_ChunkGap), m_ClientRect.bottom};
      if (m_hDC) m_hDC->FillRect(m_ChunkRect, white);
    }
  } else {
    const std::int64_t last = std::int64_t{m_FillRect.top} + m_ChunkWidth;
    for (std::int64_t y = m_FillRect.bottom; y >= last; y -= s) {
      const auto gy = static_cast<std::int32_t>(y);
      m_ChunkRect = {m_ClientRect.left, Sub(gy, 2), m_ClientRect.right, Add(Sub(gy, 2), m_ChunkGap)};
      if (m_hDC) m_hDC->FillRect(m_ChunkRect, white);
    }
  }
}

void XP_ProgressBar::DrawXPFrame() {
  // This undoes LayoutXPFill's left shift before outlining the full client rect.
  m_ClientRect.left = Sub(m_ClientRect.left, 3);
  const std::int32_t W = m_ClientRect.right, H = m_ClientRect.bottom;
  const std::int32_t c190 = static_cast<std::int32_t>(qlx::gfx::Rgb(190, 190, 190));
  const std::int32_t c239 = static_cast<std::int32_t>(qlx::gfx::Rgb(239, 239, 239));
  DrawLine(2, 1, Sub(W, 2), 1, m_hDC, c190);
  DrawLine(2, Sub(H, 2), Sub(W, 2), Sub(H, 2), m_hDC, c239);
  DrawLine(1, 2, 1, Sub(H, 2), m_hDC, c190);
  DrawLine(2, 2, 2, Sub(H, 2), m_hDC, c239);
  DrawLine(2, 2, Sub(W, 2), 2, m_hDC, c239);
  DrawLine(Sub(W, 2), 2, Sub(W, 2), Sub(H, 2), m_hDC, c239);
  FrameSolidRect(m_ClientRect, static_cast<std::int32_t>(qlx::gfx::Rgb(104, 104, 104)), m_hDC);

  struct CornerPixel {
    std::int32_t x, y;
    qlx::gfx::Colorref color;
  };
  // The fixed corner colours are set after the outline so they overwrite it: seven pixels at top
  // left, six at bottom left, five at top right and six at bottom right.
  const CornerPixel corners[24] = {
      {0, 0, qlx::gfx::Rgb(255, 255, 255)},
      {0, 1, qlx::gfx::Rgb(172, 171, 166)},
      {0, 2, qlx::gfx::Rgb(127, 126, 125)},
      {1, 0, qlx::gfx::Rgb(172, 171, 167)},
      {1, 1, qlx::gfx::Rgb(119, 119, 119)},
      {2, 0, qlx::gfx::Rgb(127, 126, 125)},
      {2, 2, qlx::gfx::Rgb(190, 190, 190)},
      {0, Sub(H, 1), qlx::gfx::Rgb(255, 255, 255)},
      {1, Sub(H, 1), qlx::gfx::Rgb(172, 171, 166)},
      {2, Sub(H, 1), qlx::gfx::Rgb(127, 126, 125)},
      {0, Sub(H, 3), qlx::gfx::Rgb(127, 126, 125)},
      {0, Sub(H, 2), qlx::gfx::Rgb(172, 171, 167)},
      {1, Sub(H, 2), qlx::gfx::Rgb(119, 119, 119)},
      {Sub(W, 1), 0, qlx::gfx::Rgb(255, 255, 255)},
      {Sub(W, 1), 1, qlx::gfx::Rgb(190, 190, 190)},
      {Sub(W, 1), 2, qlx::gfx::Rgb(127, 126, 125)},
      {Sub(W, 2), 2, qlx::gfx::Rgb(190, 190, 190)},
      {Sub(W, 2), 1, qlx::gfx::Rgb(104, 104, 104)},
      {Sub(W, 1), Sub(H, 1), qlx::gfx::Rgb(255, 255, 255)},
      {Sub(W, 1), Sub(H, 2), qlx::gfx::Rgb(190, 190, 190)},
      {Sub(W, 1), Sub(H, 3), qlx::gfx::Rgb(127, 126, 125)},
      {Sub(W, 2), Sub(H, 2), qlx::gfx::Rgb(119, 119, 119)},
      {Sub(W, 2), Sub(H, 1), qlx::gfx::Rgb(190, 190, 190)},
      {Sub(W, 3), Sub(H, 1), qlx::gfx::Rgb(127, 126, 125)},
  };
  for (const CornerPixel& c : corners) {
    // These are plain RGB values with the top bit clear, so ResolveColor returns each one
    // unchanged.
    SetPixelV(m_hDC, c.x, c.y, static_cast<std::int32_t>(ResolveColor(static_cast<std::int32_t>(c.color))));
  }
}

}  // namespace qlx
