// The seven one-procedure styles: Flat, Etched, Gloss, Dark, Hatch, Picture,
// Glass. They fill left to right whatever the orientation.
#include "gfx/color.h"
#include "progressbar/number_conversion.h"
#include "gfx/painter.h"
#include "progressbar/xp_progressbar.h"

namespace qlx {

using bar::Add;
using bar::Sub;
using bar::ToLong;

namespace {
constexpr std::int32_t kWhite = 0xFFFFFF;
constexpr std::int32_t kBlack = 0;
constexpr std::int32_t kSilver = 0xC0C0C0;
}  // namespace

void XP_ProgressBar::DrawFlatStyle() {
  const std::int32_t W = m_ClientRect.right, H = m_ClientRect.bottom;
  FrameSolidRect(m_ClientRect, LightenColor(m_Color, 100), m_hDC);
  m_FillRect = {1, 1, ToLong(m_Percent / 100.0 * W + m_ClientRect.left), Sub(H, 1)};
  FillSolidRect(m_FillRect, LightenColor(m_Color, 180), m_hDC);
}

void XP_ProgressBar::DrawEtchedStyle() {
  const std::int32_t W = m_ClientRect.right, H = m_ClientRect.bottom;
  if (m_hDC) m_hDC->DrawEdge(m_ClientRect, qlx::gfx::kEdgeEtched, qlx::gfx::kBfRect);
  const std::int32_t n = ToLong(m_Percent / 100.0 * Sub(W, 4) + m_ClientRect.left);
  Gradient(LightenColor(m_Color, 140), LightenColor(m_Color, 200), 2, 2, n, Sub(H, 3), true);
}

void XP_ProgressBar::DrawGlossStyle() {
  const std::int32_t W = m_ClientRect.right, H = m_ClientRect.bottom;
  FrameSolidRect(m_ClientRect, LightenColor(m_Color, 10), m_hDC);
  Gradient(m_Color, LightenColor(m_Color, 100), 2, 2, Sub(W, 2), Sub(H, 5), false);
  m_FillRect.right = ToLong(m_Percent / 101.0 * W + m_ClientRect.left);
  Gradient(LightenColor(m_Color, 250), m_Color, 3, 3, m_FillRect.right, Sub(H, 6), false);
  DrawLine(m_FillRect.right, 2, m_FillRect.right, Sub(H, 2), m_hDC, LightenColor(m_Color, 25));
}

void XP_ProgressBar::DrawDarkStyle() {
  const std::int32_t W = m_ClientRect.right, H = m_ClientRect.bottom;
  FrameSolidRect(m_ClientRect, BlendColors(m_Color, kBlack, 200), m_hDC);
  const std::int32_t c = LightenColor(BlendColors(m_Color, kBlack, 100), 10);
  const std::int32_t n = ToLong(m_Percent / 100.0 * Sub(W, 5) + m_ClientRect.left);
  Gradient(kBlack, c, 2, 2, n, Sub(H, 2), true);
}

void XP_ProgressBar::DrawHatchStyle() {
  const std::int32_t W = m_ClientRect.right, H = m_ClientRect.bottom;
  if (m_hDC) m_hDC->DrawEdge(m_ClientRect, qlx::gfx::kEdgeBump, qlx::gfx::kBfRect);
  m_FillRect = {2, 2, ToLong(m_Percent / 101.0 * W + m_ClientRect.left), Sub(H, 2)};
  // The hatch index is a 16-bit value. A stored BrushStyle outside that range
  // names no hatch pattern: it is treated like any other index the painter
  // refuses (no brush, so the fill is left out), instead of failing the redraw.
  const std::int32_t style = (m_BrushStyle < -32768 || m_BrushStyle > 32767) ? -1 : m_BrushStyle;
  const auto brush = qlx::gfx::Brush::Hatch(style, ResolveColor(Color()));
  if (!m_hDC) return;
  m_hDC->SetBkColor(static_cast<qlx::gfx::Colorref>(LightenColor(m_Color, 140)));
  if (brush) m_hDC->FillRect(m_FillRect, *brush);
}

void XP_ProgressBar::DrawPictureStyle() {
  const std::int32_t W = m_ClientRect.right, H = m_ClientRect.bottom;
  if (m_hDC) m_hDC->DrawEdge(m_ClientRect, qlx::gfx::kBdrSunkenOuter, qlx::gfx::kBfRect);
  if (!m_Image) return;
  const auto brush = qlx::gfx::Brush::Pattern(m_Image->Handle());
  // A picture without a bitmap makes no brush: the fill then uses the brush
  // already selected in the DC, as the platform does.
  std::optional<qlx::gfx::Brush> old;
  if (brush && m_hDC) old = m_hDC->SelectBrush(*brush);
  m_FillRect.right = ToLong(m_Percent / 101.0 * W + m_ClientRect.left);
  if (m_hDC) m_hDC->PatBlt(2, 2, m_FillRect.right, Sub(H, 4));
  if (old) m_hDC->SelectBrush(*old);
}

void XP_ProgressBar::DrawGlassStyle() {
  const std::int32_t W = m_ClientRect.right, H = m_ClientRect.bottom;
  const std::int32_t h = ToLong(Sub(H, 3) / 2.0);
  const std::int32_t e = ToLong(m_Percent / 100.0 * Sub(W, 4) + m_ClientRect.left);
  m_FillRect.right = e;
  Gradient(kWhite, kSilver, 2, 2, Sub(W, 3), h, false);
  Gradient(BlendColors(kSilver, kBlack, 255), kSilver, 2, h, Sub(W, 3), h, false);
  Gradient(LightenColor(m_Color, 150), BlendColors(m_Color, kBlack, 180), 2, 2, e, h, false);
  Gradient(BlendColors(m_Color, kBlack, 190), m_Color, 2, h, e, h, false);
  m_ClientRect.left = Add(m_ClientRect.left, 3);
  DrawXPFrame();
}

}  // namespace qlx
