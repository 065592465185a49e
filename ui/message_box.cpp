/*
 * Lays out and paints a message box into a pixel buffer. WrapText breaks the message into lines no
 * wider than kMessageTextWidth; LayOutMessageBox places an icon, those lines and one OK button in
 * a grey band at the bottom and sizes the box around them. DrawMessageBox then paints from that
 * layout alone, so one layout can be drawn again with the button pressed or not.
 */
#include "ui/message_box.h"

#include <algorithm>
#include <cmath>

namespace qlx::ui {

namespace {

using gfx::Pixel;
using gfx::PixelBuffer;
using gfx::Rect;

constexpr std::int32_t kMargin = 16;
constexpr std::int32_t kIconSize = 32;
constexpr std::int32_t kIconGap = 12;
constexpr std::int32_t kButtonWidth = 88;
constexpr std::int32_t kButtonHeight = 26;
// Eleven pixels above and below the button: 26 + 22 = 48.
constexpr std::int32_t kBandHeight = kButtonHeight + 2 * 11;
constexpr std::int32_t kMinWidth = 260;

constexpr Pixel kWhite = 0xFFFFFF;
constexpr Pixel kBandColor = 0xF0F0F0;
constexpr Pixel kButtonFace = 0xE1E1E1;
constexpr Pixel kButtonPressed = 0xCCE4F7;
constexpr Pixel kButtonFocus = 0x0078D7;
constexpr gfx::Colorref kTextColor = gfx::Rgb(0, 0, 0);

// Bytes of the UTF-8 character that starts at `at` (1 for a stray byte).
std::size_t CharLength(std::string_view text, std::size_t at) {
  // Counts the continuation bytes (10xxxxxx) that follow, up to four bytes in all and never past
  // the end: "é" as C3 A9 gives 2.
  std::size_t n = 1;
  while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80 && n < 4) ++n;
  return n;
}

std::int32_t Width(const gfx::Font& font, std::string_view text) { return font.Measure(text).width; }

// Wraps one paragraph (no line break in it).
void WrapParagraph(const gfx::Font& font, std::string_view text, std::int32_t max_width,
                   std::vector<std::string>& lines) {
  while (!text.empty()) {
    // The whole rest fits: it is the last line of the paragraph.
    if (Width(font, text) <= max_width) {
      lines.emplace_back(text);
      return;
    }
    // The longest run of whole characters that fits.
    std::size_t fits = 0;
    // Measures each prefix ending on a character boundary and stops at the first that is too wide.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t next = at + CharLength(text, at);
      if (Width(font, text.substr(0, next)) > max_width) break;
      fits = at = next;
    }
    if (fits == 0) fits = CharLength(text, 0);  // a character wider than the line stands alone
    std::size_t cut = fits;
    std::size_t resume = fits;
    // Looks one byte past the run that fits, so a blank just after it still counts as a break.
    // Example: "ab cd" with fits = 2 finds the blank at 2, so the line is "ab" and the next starts
    // at "cd". A blank at 0 is ignored, because it would give an empty line.
    const std::size_t blank = text.substr(0, fits + 1).rfind(' ');
    if (blank != std::string_view::npos && blank > 0) {
      cut = blank;
      resume = blank + 1;
    } else {
      // With no blank, breaks just after the last slash or backslash, which stays on the first
      // line; with neither, the line is cut mid-word at `fits`.
      const std::size_t slash = text.substr(0, fits).find_last_of("/\\");
      if (slash != std::string_view::npos && slash > 0) cut = resume = slash + 1;
    }
    lines.emplace_back(text.substr(0, cut));
    text.remove_prefix(resume);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
}

void FillRect(PixelBuffer& p, const Rect& r, Pixel colour) {
  const Rect at = Intersection(r, {0, 0, p.width(), p.height()});
  for (std::int32_t y = at.top; y < at.bottom; ++y) std::fill_n(p.row(y) + at.left, at.width(), colour);
}

void FrameRect(PixelBuffer& p, const Rect& r, Pixel colour) {
  FillRect(p, {r.left, r.top, r.right, r.top + 1}, colour);
  FillRect(p, {r.left, r.bottom - 1, r.right, r.bottom}, colour);
  FillRect(p, {r.left, r.top, r.left + 1, r.bottom}, colour);
  FillRect(p, {r.right - 1, r.top, r.right, r.bottom}, colour);
}

Pixel Blend(Pixel under, Pixel over, double alpha) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  Pixel out = 0;
  // Mixes the three 8-bit channels linearly and drops anything above bit 23. Example: a channel of
  // 0 under 255 at alpha 0.5 gives 127.5, rounded to 128.
  for (int shift = 0; shift <= 16; shift += 8) {
    const double a = (under >> shift) & 0xFF, b = (over >> shift) & 0xFF;
    out |= static_cast<Pixel>(std::lround(a + (b - a) * alpha)) << shift;
  }
  return out;
}

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  // t places the foot of the perpendicular on the segment, clamped to its two ends.
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The system-like icons: a red disc with a white cross (an error), a blue disc
// with a white "i" (information), smoothed at their edges.
void DrawIcon(PixelBuffer& p, const Rect& at, MsgIcon icon) {
  const Pixel disc = icon == MsgIcon::Critical ? 0xE81123 : 0x1E6FD9;
  const double c = kIconSize / 2.0, r = kIconSize / 2.0 - 1;
  for (std::int32_t y = 0; y < kIconSize; ++y)
    for (std::int32_t x = 0; x < kIconSize; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      // Positive inside the disc's rim, negative outside.
      const double edge = r - std::hypot(px - c, py - c);
      if (edge <= -1) continue;
      Pixel& out = p.at(at.left + x, at.top + y);
      // Coverage edge + 0.5 gives a one-pixel soft rim: edge 0.5 or more is full colour, -0.5 or
      // less leaves the pixel as it was.
      out = Blend(out, disc, edge + 0.5);
      double mark = 0;  // coverage of the white sign
      if (icon == MsgIcon::Critical) {
        // Two diagonals from (10,10) to (22,22) and from (22,10) to (10,22), strokes 3.5 pixels
        // wide.
        const double d = std::min(SegmentDistance(px, py, 10, 10, 22, 22), SegmentDistance(px, py, 22, 10, 10, 22));
        mark = 1.75 - d;
      } else {
        // A dot of radius 2.2 above a stem running from y 14.5 to 23.5, both on the centre line.
        const double dot = 2.2 - std::hypot(px - c, py - 9.5);
        const double bar = 1.75 - SegmentDistance(px, py, c, 14.5, c, 23.5);
        mark = std::max(dot, bar);
      }
      if (mark > -0.5) out = Blend(out, kWhite, mark + 0.5);
    }
}

}  // namespace

const gfx::Font& MessageBoxFont() {
  // Opened on the first call only; when OpenFont yields null, the stock font is used.
  static const std::shared_ptr<const gfx::Font> font = [] {
    gfx::FontSpec spec;
    spec.size_points = 9;
    return gfx::OpenFont(spec);
  }();
  return font ? *font : gfx::StockFont();
}

std::vector<std::string> WrapText(const gfx::Font& font, std::string_view text, std::int32_t max_width) {
  std::vector<std::string> lines;
  for (;;) {
    // Each '\n' ends a paragraph and one '\r' before it is dropped. An empty paragraph becomes an
    // empty line, so empty text gives one line and a trailing '\n' gives a last empty line.
    const std::size_t end = text.find('\n');
    std::string_view paragraph = text.substr(0, end);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
    if (paragraph.empty()) {
      lines.emplace_back();
    } else {
      WrapParagraph(font, paragraph, max_width, lines);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

MessageBoxLayout LayOutMessageBox(const gfx::Font& font, std::string_view text) {
  MessageBoxLayout l;
  l.lines = WrapText(font, text, kMessageTextWidth);
  // Measuring a tall capital and a descender gives a full line height; it is at least 1.
  l.line_height = std::max(font.Measure("Ág").height, 1);
  std::int32_t text_width = 0;
  for (const std::string& line : l.lines) text_width = std::max(text_width, Width(font, line));
  const std::int32_t text_height = static_cast<std::int32_t>(l.lines.size()) * l.line_height;
  const std::int32_t body = std::max(kIconSize, text_height);
  // Example: text 100 pixels wide needs 16 + 32 + 12 + 100 + 16 = 176, so the width is raised to
  // 260.
  l.width = std::max(kMinWidth, kMargin + kIconSize + kIconGap + text_width + kMargin);
  l.height = kMargin + body + kMargin + kBandHeight;
  l.icon = {kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize};
  // A short text sits in the middle of the icon's height, as on Windows.
  l.text = {kMargin + kIconSize + kIconGap, kMargin + (body - text_height) / 2};
  l.band = {0, l.height - kBandHeight, l.width, l.height};
  const std::int32_t bx = l.width - kMargin - kButtonWidth;
  const std::int32_t by = l.band.top + (kBandHeight - kButtonHeight) / 2;
  l.button = {bx, by, bx + kButtonWidth, by + kButtonHeight};
  return l;
}

PixelBuffer DrawMessageBox(const MessageBoxLayout& l, const gfx::Font& font, MsgIcon icon, bool pressed) {
  PixelBuffer p(l.width, l.height, kWhite);
  const Rect whole{0, 0, l.width, l.height};
  DrawIcon(p, l.icon, icon);
  for (std::size_t i = 0; i < l.lines.size(); ++i)
    font.Draw(p, l.text.x, l.text.y + static_cast<std::int32_t>(i) * l.line_height, l.lines[i], kTextColor, whole);
  FillRect(p, l.band, kBandColor);
  // The button has the focus, as a box's only button does.
  FillRect(p, l.button, pressed ? kButtonPressed : kButtonFace);
  FrameRect(p, l.button, kButtonFocus);
  // Two nested frames make a two-pixel focus border.
  FrameRect(p, {l.button.left + 1, l.button.top + 1, l.button.right - 1, l.button.bottom - 1}, kButtonFocus);
  const gfx::Size ok = font.Measure("OK");
  // The caption is centred in the button and clipped to it.
  font.Draw(p, l.button.left + (l.button.width() - ok.width) / 2, l.button.top + (l.button.height() - ok.height) / 2,
            "OK", kTextColor, l.button);
  return p;
}

}  // namespace qlx::ui
