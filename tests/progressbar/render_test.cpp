// Pixel-level checks of the rendering against the worked examples: layouts,
// frame corners, caption placement and colours, the Hatch background, the
// drawing members, and the redraw skipping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/color.h"
#include "platform/failure.h"
#include "gfx/font.h"
#include "gfx/painter.h"
#include "progressbar/xp_progressbar.h"

namespace qlx {
namespace {

constexpr qlx::gfx::Colorref kWhite = qlx::gfx::Rgb(255, 255, 255);
constexpr std::int32_t kBlue192 = static_cast<std::int32_t>(qlx::gfx::Rgb(0, 0, 192));

struct Bar {
  Bar(std::int32_t w, std::int32_t h, std::int32_t style = kSegmented, std::int32_t orientation = kHorizontal)
      : host(w, h), bar(host) {
    bar.Initialize();
    bar.SetFont(StdFont::WithFace(std::make_shared<qlx::gfx::BoxFont>(6, 13)));
    bar.SetColor(kBlue192);
    bar.SetScrolling(style);
    bar.SetOrientation(orientation);
  }
  qlx::gfx::Colorref At(std::int32_t x, std::int32_t y) const { return host.surface().ColorAt(x, y); }
  bool Filled(std::int32_t x, std::int32_t y) const { return At(x, y) != kWhite; }
  MemoryControlHost host;
  XP_ProgressBar bar;
};

TEST(XpProgressBarLayout, SegmentedHalfOnTheLauncherBar) {
  Bar b(521, 13);
  b.bar.SetValue(50);
  EXPECT_EQ(b.bar.FillRect().right, 267);
  EXPECT_EQ(b.bar.ClientRect(), (qlx::gfx::Rect{0, 0, 521, 13}));  // left back to 0 after the style
  for (std::int32_t x = 3; x < 280; ++x) {
    SCOPED_TRACE(x);
    const bool gap = x >= 10 && x <= 267 && (x - 10) % 8 < 2;
    const bool chunk = x >= 4 && x <= 265 && !gap;
    for (std::int32_t y = 3; y <= 9; ++y) ASSERT_EQ(b.Filled(x, y), chunk) << "row " << y;
  }
  // The last whole chunk is 260..265; 266 and 267 are the last gap.
  EXPECT_TRUE(b.Filled(260, 5));
  EXPECT_TRUE(b.Filled(265, 5));
  EXPECT_FALSE(b.Filled(266, 5));
  EXPECT_FALSE(b.Filled(267, 5));
}

TEST(XpProgressBarLayout, ZeroPercentStillShowsTheFirstChunk) {
  for (std::int32_t style : {kSegmented, kSmooth}) {
    SCOPED_TRACE(style);
    Bar b(521, 13, style);
    b.bar.SetValue(0);
    EXPECT_EQ(b.bar.FillRect().right, 12);
    for (std::int32_t x = 4; x <= 9; ++x) EXPECT_TRUE(b.Filled(x, 5)) << x;
    EXPECT_EQ(b.Filled(10, 5), style == kSmooth);
    EXPECT_EQ(b.Filled(11, 5), style == kSmooth);
    EXPECT_FALSE(b.Filled(12, 5));
  }
}

TEST(XpProgressBarLayout, SmoothEdgeMovesInStepsOfTwo) {
  // Edges as computed on a 101-pixel bar: x = round(98 * p / 98 + 3) = p + 3.
  struct Case {
    std::int32_t percent, edge;
  } cases[] = {{8, 12}, {10, 12}, {12, 15}, {13, 15}, {14, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    Bar b(101, 13, kSmooth);
    b.bar.SetValue(c.percent);
    EXPECT_EQ(b.bar.FillRect().right, c.edge);
  }
}

TEST(XpProgressBarLayout, VerticalSegmentedFillsFromTheBottom) {
  Bar b(30, 40, kSegmented, kVertical);
  b.bar.SetValue(50);
  EXPECT_EQ(b.bar.FillRect().top, 24);
  const std::int32_t x = 15;
  EXPECT_FALSE(b.Filled(x, 23));
  for (std::int32_t y = 24; y <= 29; ++y) EXPECT_TRUE(b.Filled(x, y)) << y;
  EXPECT_FALSE(b.Filled(x, 30));  // gap 30-31
  EXPECT_FALSE(b.Filled(x, 31));
  for (std::int32_t y = 32; y <= 37; ++y) EXPECT_TRUE(b.Filled(x, y)) << y;
  // Rows 38 and 39 are the other gap, under the frame's bottom rows.
  EXPECT_EQ(b.At(x, 37), static_cast<qlx::gfx::Colorref>(kBlue192));
  EXPECT_EQ(b.At(x, 38), qlx::gfx::Rgb(239, 239, 239));
  EXPECT_EQ(b.At(x, 39), qlx::gfx::Rgb(104, 104, 104));
}

TEST(XpProgressBarLayout, FrameCornersAndLines) {
  const std::int32_t W = 40, H = 20;
  Bar b(W, H);
  b.bar.SetValue(100);  // the fill reaches the frame, which covers it
  struct Px {
    std::int32_t x, y;
    qlx::gfx::Colorref c;
  } corners[] = {
      {0, 0, qlx::gfx::Rgb(255, 255, 255)},         {0, 1, qlx::gfx::Rgb(172, 171, 166)},
      {0, 2, qlx::gfx::Rgb(127, 126, 125)},         {1, 0, qlx::gfx::Rgb(172, 171, 167)},
      {1, 1, qlx::gfx::Rgb(119, 119, 119)},         {2, 0, qlx::gfx::Rgb(127, 126, 125)},
      {2, 2, qlx::gfx::Rgb(190, 190, 190)},         {0, H - 1, qlx::gfx::Rgb(255, 255, 255)},
      {1, H - 1, qlx::gfx::Rgb(172, 171, 166)},     {2, H - 1, qlx::gfx::Rgb(127, 126, 125)},
      {0, H - 3, qlx::gfx::Rgb(127, 126, 125)},     {0, H - 2, qlx::gfx::Rgb(172, 171, 167)},
      {1, H - 2, qlx::gfx::Rgb(119, 119, 119)},     {W - 1, 0, qlx::gfx::Rgb(255, 255, 255)},
      {W - 1, 1, qlx::gfx::Rgb(190, 190, 190)},     {W - 1, 2, qlx::gfx::Rgb(127, 126, 125)},
      {W - 2, 2, qlx::gfx::Rgb(190, 190, 190)},     {W - 2, 1, qlx::gfx::Rgb(104, 104, 104)},
      {W - 1, H - 1, qlx::gfx::Rgb(255, 255, 255)}, {W - 1, H - 2, qlx::gfx::Rgb(190, 190, 190)},
      {W - 1, H - 3, qlx::gfx::Rgb(127, 126, 125)}, {W - 2, H - 2, qlx::gfx::Rgb(119, 119, 119)},
      {W - 2, H - 1, qlx::gfx::Rgb(190, 190, 190)}, {W - 3, H - 1, qlx::gfx::Rgb(127, 126, 125)},
      // the lines and the outer border between the corners
      {10, 0, qlx::gfx::Rgb(104, 104, 104)},        {10, 1, qlx::gfx::Rgb(190, 190, 190)},
      {10, 2, qlx::gfx::Rgb(239, 239, 239)},        {10, H - 2, qlx::gfx::Rgb(239, 239, 239)},
      {10, H - 1, qlx::gfx::Rgb(104, 104, 104)},    {1, 10, qlx::gfx::Rgb(190, 190, 190)},
      {2, 10, qlx::gfx::Rgb(239, 239, 239)},        {W - 2, 10, qlx::gfx::Rgb(239, 239, 239)},
      {W - 1, 10, qlx::gfx::Rgb(104, 104, 104)},
  };
  for (const Px& p : corners) EXPECT_EQ(b.At(p.x, p.y), p.c) << p.x << "," << p.y;
}

TEST(XpProgressBarCaption, CentredAndClampedText) {
  Bar b(521, 13);
  b.bar.SetShowText(true);
  b.bar.SetValue(120);  // stored 120, drawn as 100: "100 %" is 30 pixels of BoxFont
  EXPECT_EQ(b.bar.Percent(), 100);
  EXPECT_EQ(b.bar.TextRect(), (qlx::gfx::Rect{246, 0, 276, 13}));  // 260.5 - 15 = 245.5 -> 246
  // Glyph boxes of "100 %": cells of 6 from 246, boxes one pixel inside.
  EXPECT_EQ(b.At(247, 6), qlx::gfx::Rgb(0, 0, 0));
  EXPECT_EQ(b.At(271, 6), qlx::gfx::Rgb(0, 0, 0));  // '%'
  EXPECT_NE(b.At(266, 6), qlx::gfx::Rgb(0, 0, 0));  // the blank
}

TEST(XpProgressBarCaption, NegativeAndSearchingTexts) {
  // The caption's width tells which text was drawn: 6 pixels a character.
  struct Case {
    std::int32_t style, value, width;
  } cases[] = {{kSegmented, -5, 24 /* "-5 %" */}, {kSearching, 40, 66 /* "Searching.." */}};
  for (const Case& c : cases) {
    Bar b(200, 40, c.style);
    b.bar.SetShowText(true);
    b.bar.SetValue(c.value);
    const qlx::gfx::Rect r = b.bar.TextRect();
    EXPECT_EQ(r.right - r.left, c.width);
    EXPECT_EQ(r.left, 100 - c.width / 2);
  }
}

TEST(XpProgressBarCaption, TwoToneStyles) {
  // Glass at 50 % on 200 pixels: f = 100, caption "50 %" spans 88..111; its
  // part left of 100 is white over the fill, the rest black.
  Bar glass(200, 40, kGlass);
  glass.bar.SetShowText(true);
  glass.bar.SetValue(50);
  const std::int32_t row = glass.bar.TextRect().top + 5;
  EXPECT_EQ(glass.bar.TextRect().left, 88);
  EXPECT_EQ(glass.At(89, row), kWhite);               // '5'
  EXPECT_EQ(glass.At(96, row), kWhite);               // '0'
  EXPECT_EQ(glass.At(108, row), qlx::gfx::Rgb(0, 0, 0));   // '%'

  // Dark: silver caption, the part over the fill in L80; past the caption's
  // right edge only the overlay colour is drawn.
  Bar dark(200, 40, kDark);
  dark.bar.SetShowText(true);
  dark.bar.SetValue(50);
  const auto l80 = static_cast<qlx::gfx::Colorref>(LightenColor(kBlue192, 80));
  EXPECT_EQ(dark.At(89, row), l80);
  EXPECT_EQ(dark.At(108, row), qlx::gfx::Rgb(192, 192, 192));
  dark.bar.SetValue(100);
  EXPECT_EQ(dark.At(dark.bar.TextRect().left + 1, row), l80);
  EXPECT_EQ(dark.At(0, 5), qlx::gfx::Rgb(0, 0, 151));  // frame D200 of RGB(0, 0, 192)
  EXPECT_EQ(dark.At(150, 1), qlx::gfx::Rgb(0, 0, 0));  // black background
}

TEST(XpProgressBarStyles, HatchBackgroundAndOutOfRangeBrushStyle) {
  const auto l140 = static_cast<qlx::gfx::Colorref>(LightenColor(kBlue192, 140));
  Bar b(200, 40, kHatch);
  b.bar.SetBrushStyle(qlx::gfx::kHsCross);
  b.bar.SetValue(100);
  // Inside the fill: a cross line in the bar colour, spaces in L140.
  EXPECT_EQ(b.At(7, 10), static_cast<qlx::gfx::Colorref>(kBlue192));
  EXPECT_EQ(b.At(10, 10), l140);
  b.bar.SetValue(99);
  EXPECT_EQ(b.At(10, 10), l140);  // every redraw without caption keeps L140
  b.bar.SetShowText(true);
  b.bar.SetValue(98);
  EXPECT_EQ(b.At(10, 10), kWhite);  // after a caption the spaces stay white
  b.bar.SetShowText(false);
  EXPECT_EQ(b.At(10, 10), kWhite);

  // A BrushStyle no 16-bit index can hold names no hatch: the redraw goes on
  // (edge drawn, fill left out) instead of failing, and the value is kept.
  for (std::int32_t style : {70000, -70000, 6}) {
    SCOPED_TRACE(style);
    Bar odd(200, 40, kHatch);
    odd.bar.SetBrushStyle(style);
    EXPECT_NO_THROW(odd.bar.SetValue(100));
    EXPECT_EQ(odd.At(7, 10), kWhite);
    EXPECT_EQ(odd.At(10, 10), kWhite);
    EXPECT_EQ(odd.At(0, 0), qlx::gfx::GetSysColor(qlx::gfx::kColorBtnHighlight));  // bump edge
    PropertyBag saved;
    odd.bar.WriteProperties(saved);
    EXPECT_EQ(PropertyToLong(saved.ReadProperty("BrushStyle", std::int32_t{4})), style);
  }
}

TEST(XpProgressBarStyles, EtchedAndPictureAtTheirEdges) {
  Bar etched(200, 40, kEtched);
  etched.bar.SetValue(0);
  EXPECT_EQ(etched.At(2, 10), static_cast<qlx::gfx::Colorref>(LightenColor(kBlue192, 140)));
  EXPECT_EQ(etched.At(3, 10), kWhite);

  Bar picture(200, 40, kPicture);
  picture.bar.SetValue(50);
  // No image: only the sunken edge on white.
  EXPECT_EQ(picture.At(0, 0), qlx::gfx::GetSysColor(qlx::gfx::kColorBtnShadow));
  EXPECT_EQ(picture.At(199, 39), qlx::gfx::GetSysColor(qlx::gfx::kColorBtnHighlight));
  for (std::int32_t x = 1; x < 199; x += 7) EXPECT_EQ(picture.At(x, 20), kWhite) << x;
  auto tile = std::make_shared<qlx::gfx::PixelBuffer>(1, 1, qlx::gfx::ToPixel(qlx::gfx::Rgb(9, 8, 7)));
  picture.bar.SetImage(std::make_shared<StdPicture>(tile));
  EXPECT_EQ(picture.At(2, 2), qlx::gfx::Rgb(9, 8, 7));
  // round(50 / 101 * 200) = 99 columns from column 2, H - 4 = 36 rows from row 2.
  EXPECT_EQ(picture.At(100, 37), qlx::gfx::Rgb(9, 8, 7));
  EXPECT_EQ(picture.At(101, 37), kWhite);
  EXPECT_EQ(picture.At(100, 38), kWhite);
}

TEST(XpProgressBarDrawing, DrawLineAndDrawGradient) {
  Bar b(20, 10);
  qlx::gfx::PixelBuffer pixels(12, 12, qlx::gfx::ToPixel(kWhite));
  qlx::gfx::Painter dc(&pixels);
  b.bar.DrawLine(1, 1, 5, 1, &dc, static_cast<std::int32_t>(qlx::gfx::Rgb(255, 0, 0)));
  EXPECT_EQ(pixels.ColorAt(1, 1), qlx::gfx::Rgb(255, 0, 0));
  EXPECT_EQ(pixels.ColorAt(4, 1), qlx::gfx::Rgb(255, 0, 0));
  EXPECT_EQ(pixels.ColorAt(5, 1), kWhite);

  // Count 0: one line in the end colour; colours come back resolved.
  std::int32_t end = static_cast<std::int32_t>(0x80000000u | qlx::gfx::kColorBtnShadow);
  std::int32_t start = static_cast<std::int32_t>(qlx::gfx::Rgb(0, 0, 255));
  b.bar.DrawGradient(end, start, 0, 3, 10, 0, &dc, false);
  EXPECT_EQ(end, static_cast<std::int32_t>(qlx::gfx::Rgb(128, 128, 128)));
  EXPECT_EQ(pixels.ColorAt(0, 3), qlx::gfx::Rgb(128, 128, 128));
  EXPECT_EQ(pixels.ColorAt(9, 3), qlx::gfx::Rgb(128, 128, 128));
  EXPECT_EQ(pixels.ColorAt(0, 4), kWhite);

  // Count 4 down rows 5..9, from black to (200, 100, 0).
  std::int32_t black = 0, orange = static_cast<std::int32_t>(qlx::gfx::Rgb(200, 100, 0));
  b.bar.DrawGradient(black, orange, 0, 5, 3, 4, &dc, false);
  EXPECT_EQ(pixels.ColorAt(2, 5), qlx::gfx::Rgb(0, 0, 0));
  EXPECT_EQ(pixels.ColorAt(2, 6), qlx::gfx::Rgb(50, 25, 0));
  EXPECT_EQ(pixels.ColorAt(2, 7), qlx::gfx::Rgb(100, 50, 0));
  EXPECT_EQ(pixels.ColorAt(2, 9), qlx::gfx::Rgb(200, 100, 0));
  EXPECT_EQ(pixels.ColorAt(3, 9), kWhite);

  // Negative count: nothing.
  qlx::gfx::PixelBuffer untouched = pixels;
  b.bar.DrawGradient(black, orange, 0, 0, 11, -1, &dc, false);
  b.bar.DrawGradient(black, orange, 0, 0, -3, 11, &dc, true);
  EXPECT_TRUE(pixels.SamePixels(untouched));
}

TEST(XpProgressBarDrawing, PDrawCopiesTheBuffer) {
  Bar b(30, 10);
  b.bar.SetValue(100);
  const qlx::gfx::PixelBuffer& buffer = *b.bar.BackBuffer();
  qlx::gfx::PixelBuffer whole(40, 12, qlx::gfx::ToPixel(kWhite)), part(40, 12, qlx::gfx::ToPixel(kWhite));
  qlx::gfx::Painter whole_dc(&whole), part_dc(&part);
  b.bar.pDraw(&whole_dc);  // sizes below 1: the whole buffer, to (0, 0)
  b.bar.pDraw(&part_dc, 5, 2, 4, 3, 20, 8);
  for (std::int32_t y = 0; y < 12; ++y) {
    for (std::int32_t x = 0; x < 40; ++x) {
      const bool in_buffer = x < 30 && y < 10;
      ASSERT_EQ(whole.at(x, y), in_buffer ? buffer.at(x, y) : qlx::gfx::ToPixel(kWhite)) << x << "," << y;
      const bool in_part = x >= 20 && x < 24 && y >= 8 && y < 11;
      ASSERT_EQ(part.at(x, y), in_part ? buffer.at(x - 15, y - 6) : qlx::gfx::ToPixel(kWhite)) << x << "," << y;
    }
  }
}

TEST(XpProgressBarRedraw, UnchangedWritesSkipThePaintButKeepTheirEffects) {
  Bar b(521, 13);
  b.bar.SetValue(40);
  const auto paints = b.bar.PaintCount();
  const auto serial = b.host.hDC()->serial();
  b.bar.SetValue(40);
  b.bar.Paint();
  EXPECT_EQ(b.bar.PaintCount(), paints);
  EXPECT_EQ(b.host.hDC()->serial(), serial);  // not even copied again

  // 120 and 100 draw the same bar, and the write still stores its percentage.
  b.bar.SetValue(100);
  const auto full = b.bar.PaintCount();
  b.bar.SetValue(120);
  EXPECT_EQ(b.bar.Percent(), 100);
  EXPECT_EQ(b.bar.PaintCount(), full);

  // Someone drew on the bar's own DC or on the control: the picture comes back.
  const qlx::gfx::PixelBuffer good = b.host.surface();
  b.bar.DrawLine(0, 5, 500, 5, b.bar.hdc(), 0x00FF00);
  b.bar.Paint();
  EXPECT_EQ(b.bar.PaintCount(), full + 1);
  EXPECT_TRUE(b.host.surface().SamePixels(good));
  b.host.hDC()->FillRect({0, 0, 521, 13}, qlx::gfx::Brush::Solid(0));
  b.bar.Paint();
  EXPECT_TRUE(b.host.surface().SamePixels(good));

  // Changing the font's attributes changes the caption: a real repaint.
  b.bar.SetShowText(true);
  const auto with_text = b.bar.PaintCount();
  auto font = b.bar.Font();
  qlx::gfx::FontSpec bigger = font->spec();
  bigger.size_points = 12;
  font->SetSpec(bigger);
  b.bar.Paint();
  EXPECT_EQ(b.bar.PaintCount(), with_text + 1);
}

}  // namespace
}  // namespace qlx
