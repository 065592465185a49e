// XP_ProgressBar rendering: the redraw, the back buffer, the caption, the copy
// onto the control and the colour procedures the styles share.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "gfx/color.h"
#include "progressbar/number_conversion.h"
#include "progressbar/xp_progressbar.h"

namespace qlx {

using bar::ToInteger;
using bar::ToLong;

namespace {
constexpr std::int32_t kWhite = 0xFFFFFF;
constexpr std::int32_t kBlack = 0;
// Largest back buffer we try to allocate, in pixels (a display-compatible
// bitmap this big would be refused anyway).
constexpr std::int64_t kMaxBufferPixels = std::int64_t{1} << 26;

// One 8-bit channel: shift 0, 8 or 16 picks the low, middle or third byte; the top byte is
// dropped.
std::int32_t Channel(std::int32_t color, int shift) { return (color >> shift) & 0xFF; }
}  // namespace

// Moves each channel toward 255 by amount: v = amount + (255 - amount) * c / 255 in integer
// division, capped at 255. Example: amount 100 on channel 50 gives 100 + 7750 / 255 = 130; amount
// 0 keeps the channel and 255 gives white. Unlike BlendColors, the colour is not passed through
// ResolveColor.
std::int32_t LightenColor(std::int32_t color, std::int32_t amount) {
  std::int32_t out = 0;
  for (int shift : {0, 8, 16}) {
    const std::int64_t c = Channel(color, shift);
    // 64-bit arithmetic keeps the product from overflowing for any 32-bit amount.
    std::int64_t v = amount + ((255 - std::int64_t{amount}) * c) / 255;
    if (v > 255) v = 255;
    // The mask keeps the channel within its byte so it cannot spill into the next one.
    out += static_cast<std::int32_t>(v & 0xFF) << shift;
  }
  return out;
}

// Mixes weight/255 of color1 with the rest of color2 per channel, rounded half to even. Example:
// weight 200 on channels 255 and 0 gives 200; weight 255 returns color1 and 0 returns color2. Both
// inputs pass through ResolveColor before their channels are read.
std::int32_t BlendColors(std::int32_t color1, std::int32_t color2, std::int32_t weight) {
  const auto c1 = static_cast<std::int32_t>(ResolveColor(color1));
  const auto c2 = static_cast<std::int32_t>(ResolveColor(color2));
  std::int32_t out = 0;
  for (int shift : {0, 8, 16}) {
    const double v = weight * static_cast<double>(Channel(c1, shift)) / 255.0 +
                     (255.0 - weight) * static_cast<double>(Channel(c2, shift)) / 255.0;
    // A weight outside 0..255 can push v out of range: past 16 bits ToInteger raises Overflow, and
    // the clamp handles the rest.
    std::int32_t ch = ToInteger(v);
    ch = std::clamp<std::int32_t>(ch, 0, 255);  // RGB() takes 0..255
    out += ch << shift;
  }
  return out;
}

// Every input that decides the painted picture, compared with drawn_key_. The font counts only
// while text is shown, with its generation so a changed spec on the same font object still counts;
// the image is keyed by both object and bitmap.
XP_ProgressBar::PictureKey XP_ProgressBar::CurrentKey() const {
  PictureKey k;
  k.percent = m_Percent;
  k.scrolling = m_Scrolling;
  k.orientation = m_Orientation;
  k.color = m_Color;
  k.brush_style = m_BrushStyle;
  k.show_text = m_ShowText;
  k.client = m_ClientRect;
  k.image = m_Image.get();
  k.image_bitmap = m_Image ? m_Image->Handle().get() : nullptr;
  k.font = m_ShowText && m_Font ? m_Font.get() : nullptr;
  k.font_generation = m_ShowText && m_Font ? m_Font->generation() : 0;
  k.dc = m_hDC;
  k.bk_mode = m_hDC ? m_hDC->bk_mode() : qlx::gfx::BkMode::Opaque;
  return k;
}

void XP_ProgressBar::DrawProgressBar() {
  // Only the top is clamped, and the clamped value is stored back.
  if (m_Percent > 100) m_Percent = 100;
  if (m_hWnd) m_ClientRect = m_hWnd->ClientRect();

  // Every redraw paints the whole bar. When nothing that decides the picture
  // changed and nobody drew on the target since our last paint, painting again
  // would produce the same pixels, so it is skipped; likewise the copy onto the
  // control when the control's surface is untouched since our last copy.
  const PictureKey key = CurrentKey();
  // drawn_ is false after DestroyBuffer or a paint without a DC, which forces a repaint; the
  // serial catches any other drawing on the DC since our paint.
  const bool same_picture = drawn_ && key == drawn_key_ && m_hDC && m_hDC->serial() == drawn_serial_;
  if (!same_picture) {
    // Black ground under Dark, white otherwise, so each style draws on a known background.
    FillSolidRect(m_ClientRect, m_Scrolling == kDark ? kBlack : kWhite, m_hDC);
    switch (m_Scrolling) {
      case kSegmented:
        LayoutXPFill();
        DrawXPFill();
        DrawChunkGaps();
        DrawXPFrame();
        break;
      case kFlat: DrawFlatStyle(); break;
      case kEtched: DrawEtchedStyle(); break;
      case kGloss: DrawGlossStyle(); break;
      case kDark: DrawDarkStyle(); break;
      case kHatch: DrawHatchStyle(); break;
      case kPicture: DrawPictureStyle(); break;
      case kGlass: DrawGlassStyle(); break;
      default:  // Smooth, Searching and every unknown value
        LayoutXPFill();
        DrawXPFill();
        DrawXPFrame();
        break;
    }
    DrawCaption();
    ++paint_count_;
    // With no DC nothing was painted, so the next call paints again.
    drawn_ = m_hDC != nullptr;
    drawn_key_ = key;
    drawn_serial_ = m_hDC ? m_hDC->serial() : 0;
  }

  if (m_Buffered) {
    qlx::gfx::Painter* target = host_.hDC();
    const qlx::gfx::Rect copy{ToLong(host_.ScaleLeft()), ToLong(host_.ScaleTop()),
                         ToLong(host_.ScaleWidth()), ToLong(host_.ScaleHeight())};
    // A fresh paint always copies again, even onto the same target and rectangle.
    const bool same_copy = same_picture && target && target == copied_to_ &&
                           target->serial() == copied_serial_ && copy == copied_rect_;
    if (!same_copy) {
      // Copies from the buffer's origin; a width or height below 1 makes pDraw use the whole
      // buffer size.
      pDraw(target, 0, 0, copy.right, copy.bottom, copy.left, copy.top);
      copied_to_ = target;
      copied_serial_ = target ? target->serial() : 0;
      copied_rect_ = copy;
    }
  }
}

void XP_ProgressBar::pDraw(qlx::gfx::Painter* hdc, std::int32_t xSrc, std::int32_t ySrc,
                           std::int32_t WidthSrc, std::int32_t HeightSrc, std::int32_t xDst,
                           std::int32_t yDst) {
  if (WidthSrc < 1) WidthSrc = m_BufferWidth;
  if (HeightSrc < 1) HeightSrc = m_BufferHeight;
  if (!hdc || !m_MemDC) return;
  qlx::gfx::Painter::BitBlt(*hdc, xDst, yDst, WidthSrc, HeightSrc, *m_MemDC, xSrc, ySrc);
}

// Creates the buffer on first use only for a positive size and recreates it only when the request
// is larger in either direction; a smaller request reuses the bigger buffer. Returns null when
// there is no buffer.
qlx::gfx::Painter* XP_ProgressBar::EnsureBuffer(std::int32_t width, std::int32_t height) {
  if (!m_MemDC) {
    if (width > 0 && height > 0) CreateBuffer(width, height);
  } else if (!(width <= m_BufferWidth && height <= m_BufferHeight)) {
    CreateBuffer(width, height);
  }
  return m_MemDC.get();
}

void XP_ProgressBar::CreateBuffer(std::int32_t width, std::int32_t height) {
  // The old buffer is released first, so a refused size leaves no buffer rather than the previous
  // one.
  DestroyBuffer();
  // The "display-compatible" bitmap: refused for sizes a display could not take.
  if (width <= 0 || height <= 0 || std::int64_t{width} * height > kMaxBufferPixels) return;
  try {
    m_MemDC = std::make_unique<qlx::gfx::Painter>();
    m_MemBitmap = std::make_unique<qlx::gfx::PixelBuffer>(width, height);
    m_OldBitmap = m_MemDC->SelectBitmap(m_MemBitmap.get());
  } catch (const std::bad_alloc&) {
    DestroyBuffer();
    return;
  }
  m_BufferWidth = width;
  m_BufferHeight = height;
}

void XP_ProgressBar::DestroyBuffer() {
  if (m_hDC && m_hDC == m_MemDC.get()) m_hDC = nullptr;  // the DC goes away with the buffer
  // The original bitmap goes back into the DC before the bitmap it replaced is freed, then the DC
  // itself.
  if (m_OldBitmap) {
    m_MemDC->SelectBitmap(m_OldBitmap);
    m_OldBitmap = nullptr;
  }
  m_MemBitmap.reset();
  m_MemDC.reset();
  m_BufferWidth = 0;
  m_BufferHeight = 0;
  // Forces the next DrawProgressBar to repaint.
  drawn_ = false;
}

std::string XP_ProgressBar::CaptionText() const {
  if (m_Scrolling == kSearching) return "Searching..";
  return std::to_string(m_Percent) + " %";
}

// For Dark and Glass the caption is two-tone: the plain text is drawn only when the fill ends at
// or before its right edge, then DrawCaptionOverlay redraws the covered part in a light colour.
// Example: width 200 at 50 percent gives f = 100; a caption spanning 80..120 is drawn dark, then
// overdrawn up to 100.
void XP_ProgressBar::DrawCaption() {
  if (!m_ShowText || !m_hDC) return;
  const std::string text = CaptionText();
  m_TextFont = m_Font;
  m_OldFont = m_hDC->SelectFont(m_TextFont ? m_TextFont->Handle() : nullptr);
  m_hDC->SetBkMode(qlx::gfx::BkMode::Transparent);
  m_hDC->SetTextColor(m_Scrolling == kDark ? qlx::gfx::Rgb(192, 192, 192) : qlx::gfx::Rgb(0, 0, 0));
  CentreCaption(text);
  const bool two_tone = m_Scrolling == kDark || m_Scrolling == kGlass;
  const double f = m_Percent / 100.0 * m_ClientRect.right;
  if (!(two_tone && f > m_TextRect.right)) m_hDC->DrawText(m_TextRect, text);
  m_hDC->SelectFont(m_OldFont);
  if (two_tone) DrawCaptionOverlay(text);
}

// Measures from the previous m_TextRect, then centres the text in the client area. Example: client
// 200 by 20, text 40 by 14 gives left 80, top 3, right 120, bottom 17.
void XP_ProgressBar::CentreCaption(const std::string& text) {
  m_TextRect = m_hDC->MeasureText(m_TextRect, text);
  const std::int32_t w = bar::Sub(m_TextRect.right, m_TextRect.left);
  const std::int32_t h = bar::Sub(m_TextRect.bottom, m_TextRect.top);
  const double W = m_ClientRect.right, H = m_ClientRect.bottom;
  m_TextRect.left = ToLong(W / 2 - w / 2.0);
  m_TextRect.top = ToLong(H / 2 - h / 2.0);
  m_TextRect.right = bar::Add(m_TextRect.left, w);
  m_TextRect.bottom = bar::Add(m_TextRect.top, h);
}

// The text rectangle's right edge is cut to the fill's end, and m_TextRect keeps that cut edge
// until CentreCaption runs again; when the fill ends left of the text nothing is drawn.
void XP_ProgressBar::DrawCaptionOverlay(const std::string& text) {
  m_TextFont = m_Font;
  m_OldFont = m_hDC->SelectFont(m_TextFont ? m_TextFont->Handle() : nullptr);
  m_hDC->SetBkMode(qlx::gfx::BkMode::Transparent);
  const double f = m_Percent / 100.0 * m_ClientRect.right;
  if (f < m_TextRect.left) {
    m_hDC->SelectFont(m_OldFont);
    return;
  }
  m_hDC->SetTextColor(static_cast<qlx::gfx::Colorref>(
      m_Scrolling == kDark ? LightenColor(m_Color, 80) : kWhite));
  m_TextRect.right = ToLong(f);
  m_hDC->DrawText(m_TextRect, text);
  m_hDC->SelectFont(m_OldFont);
}

void XP_ProgressBar::FillSolidRect(const qlx::gfx::Rect& rect, std::int32_t color, qlx::gfx::Painter* dc) {
  if (!dc) return;
  dc->FillRect(rect, qlx::gfx::Brush::Solid(ResolveColor(color)));
}

// Unlike FillSolidRect, the colour is passed on without ResolveColor.
void XP_ProgressBar::FrameSolidRect(const qlx::gfx::Rect& rect, std::int32_t color, qlx::gfx::Painter* dc) {
  if (!dc) return;
  dc->FrameRect(rect, qlx::gfx::Brush::Solid(static_cast<qlx::gfx::Colorref>(color)));
}

void XP_ProgressBar::SetPixelV(qlx::gfx::Painter* dc, std::int32_t x, std::int32_t y, std::int32_t color) {
  if (dc) dc->SetPixel(x, y, static_cast<qlx::gfx::Colorref>(color));
}

}  // namespace qlx
