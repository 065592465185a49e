// The painter's device-context semantics on tiny buffers, PNG files and fonts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/color.h"
#include "gfx/font.h"
#include "gfx/painter.h"
#include "gfx/picture.h"
#include "gfx/pixel_buffer.h"
#include "gfx/png_io.h"
#include "platform/failure.h"

namespace qlx::gfx {
namespace {

constexpr Colorref kWhite = Rgb(255, 255, 255);
constexpr Colorref kRed = Rgb(255, 0, 0);
constexpr Colorref kBlue = Rgb(0, 0, 255);

// Renders the buffer as text: '.' for white, '#' for red, 'o' for blue, '?' else.
std::vector<std::string> Picture(const PixelBuffer& b) {
  std::vector<std::string> rows;
  for (std::int32_t y = 0; y < b.height(); ++y) {
    std::string row;
    for (std::int32_t x = 0; x < b.width(); ++x) {
      const Colorref c = b.ColorAt(x, y);
      row += c == kWhite ? '.' : c == kRed ? '#' : c == kBlue ? 'o' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

// Members are built in declaration order, so the buffer exists before the painter gets its
// address; declaring dc above buffer would hand the painter an unbuilt buffer.
struct Canvas {
  Canvas(std::int32_t w, std::int32_t h) : buffer(w, h, ToPixel(kWhite)), dc(&buffer) {}
  PixelBuffer buffer;
  Painter dc;
};

// Rectangles are {left, top, right, bottom} with right and bottom excluded, so {1, 1, 4, 3} fills
// columns 1 to 3 of rows 1 and 2, and {-10, 4, 1, 99} clips to the single pixel (0, 4).
TEST(Painter, RectanglesExcludeRightAndBottom) {
  Canvas c(6, 5);
  c.dc.FillRect({1, 1, 4, 3}, Brush::Solid(kRed));
  c.dc.FillRect({5, 4, 5, 9}, Brush::Solid(kRed));   // empty: nothing
  c.dc.FillRect({4, 4, 2, 2}, Brush::Solid(kRed));   // inverted: nothing
  c.dc.FillRect({-10, 4, 1, 99}, Brush::Solid(kBlue));  // clipped to the bitmap
  EXPECT_EQ(Picture(c.buffer), (std::vector<std::string>{
                                   "......",
                                   ".###..",
                                   ".###..",
                                   "......",
                                   "o.....",
                               }));
}

// The frame keeps inside its rectangle: {0, 0, 5, 4} inks columns 0 and 4 and rows 0 and 3,
// leaving column 5 and row 4 white.
TEST(Painter, FrameRectDrawsOnePixelInside) {
  Canvas c(6, 5);
  c.dc.FrameRect({0, 0, 5, 4}, Brush::Solid(kRed));
  EXPECT_EQ(Picture(c.buffer), (std::vector<std::string>{
                                   "#####.",
                                   "#...#.",
                                   "#...#.",
                                   "#####.",
                                   "......",
                               }));
}

// Each LineTo inks its start point and stops one pixel short of its end, whatever the direction,
// so a move to the same point draws nothing.
TEST(Painter, LinesCoverStartAndStopBeforeEnd) {
  Canvas c(6, 5);
  c.dc.SelectPen(Pen{kRed});
  c.dc.MoveTo(1, 0);
  c.dc.LineTo(4, 0);  // columns 1..3
  c.dc.MoveTo(5, 4);
  c.dc.LineTo(5, 1);  // rows 4..2, upward
  c.dc.SelectPen(Pen{kBlue});
  c.dc.MoveTo(4, 2);
  c.dc.LineTo(1, 2);  // columns 4..2, leftward
  c.dc.MoveTo(0, 3);
  c.dc.LineTo(0, 3);  // zero length: nothing
  c.dc.SetPixel(0, 4, kBlue);
  c.dc.SetPixel(-1, 4, kBlue);  // outside: ignored
  EXPECT_EQ(Picture(c.buffer), (std::vector<std::string>{
                                   ".###..",
                                   "......",
                                   "..ooo#",
                                   ".....#",
                                   "o....#",
                               }));
}

// Each hatch repeats on an 8x8 cell anchored at the buffer origin, so one 8x8 fill shows exactly
// one cell.
TEST(Painter, HatchBrushesFollowTheBackgroundMode) {
  // Each pattern over one 8x8 cell: lines in the brush colour, spaces in the
  // background colour when opaque.
  struct Case {
    std::int32_t style;
    std::vector<std::string> rows;
  } cases[] = {
      {kHsHorizontal, {"........", "........", "........", "........", "........", "........", "........", "########"}},
      {kHsVertical, {".......#", ".......#", ".......#", ".......#", ".......#", ".......#", ".......#", ".......#"}},
      {kHsFDiagonal, {"#.......", ".#......", "..#.....", "...#....", "....#...", ".....#..", "......#.", ".......#"}},
      {kHsBDiagonal, {".......#", "......#.", ".....#..", "....#...", "...#....", "..#.....", ".#......", "#......."}},
      {kHsCross, {".......#", ".......#", ".......#", ".......#", ".......#", ".......#", ".......#", "########"}},
      {kHsDiagCross, {"#......#", ".#....#.", "..#..#..", "...##...", "...##...", "..#..#..", ".#....#.", "#......#"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.style);
    Canvas c(8, 8);
    c.dc.SetBkColor(kWhite);
    c.dc.FillRect({0, 0, 8, 8}, *Brush::Hatch(k.style, kRed));
    EXPECT_EQ(Picture(c.buffer), k.rows);
  }
  // Only styles kHsHorizontal through kHsDiagCross are accepted; 6 and -1 give an empty result,
  // which is why the loop dereferences with *.
  EXPECT_FALSE(Brush::Hatch(6, kRed));
  EXPECT_FALSE(Brush::Hatch(-1, kRed));

  // Both start blue so the background mode shows: opaque paints the spaces in the white background
  // colour, transparent leaves the blue beneath.
  Canvas opaque(8, 2), transparent(8, 2);
  transparent.buffer.Fill(ToPixel(kBlue));
  opaque.buffer.Fill(ToPixel(kBlue));
  opaque.dc.SetBkColor(kWhite);
  transparent.dc.SetBkColor(kWhite);
  transparent.dc.SetBkMode(BkMode::Transparent);
  opaque.dc.FillRect({0, 0, 8, 2}, *Brush::Hatch(kHsVertical, kRed));
  transparent.dc.FillRect({0, 0, 8, 2}, *Brush::Hatch(kHsVertical, kRed));
  EXPECT_EQ(Picture(opaque.buffer)[0], ".......#");
  EXPECT_EQ(Picture(transparent.buffer)[0], "ooooooo#");
}

// The tile is aligned to the buffer origin, not to the rectangle: the fill starting at column 1
// begins with blue, tile column 1, and row 1 repeats the one-row tile.
TEST(Painter, PatternBrushTilesFromTheOrigin) {
  auto tile = std::make_shared<PixelBuffer>(2, 1);
  tile->at(0, 0) = ToPixel(kRed);
  tile->at(1, 0) = ToPixel(kBlue);
  Canvas c(6, 2);
  c.dc.SelectBrush(*Brush::Pattern(tile));
  c.dc.PatBlt(1, 0, 4, 1);
  // Width -3 and height -1 from (4, 2) cover columns 1 to 3 of row 1, the same pixels as {1, 1, 4,
  // 2}.
  c.dc.PatBlt(4, 2, -3, -1);  // negative extents reach left and up
  EXPECT_EQ(Picture(c.buffer), (std::vector<std::string>{".o#o#.", ".o#o.."}));
  EXPECT_FALSE(Brush::Pattern(nullptr));
  EXPECT_FALSE(Brush::Pattern(std::make_shared<PixelBuffer>()));
}

// Colours come from GetSysColor, so the expectations follow the system palette rather than fixed
// values.
TEST(Painter, DrawEdgeUsesTheClassic3dColours) {
  const Colorref hi = GetSysColor(kColorBtnHighlight), sh = GetSysColor(kColorBtnShadow);
  const Colorref lt = GetSysColor(kColor3dLight), dk = GetSysColor(kColor3dDkShadow);
  struct Case {
    const char* name;
    std::uint32_t edge;
    // The top-right and bottom-left corners belong to the bottom-right stroke, which the checks at
    // (7, 0) and (0, 5) pin down.
    Colorref outer_top_left, outer_bottom_right, inner_top_left, inner_bottom_right;
  } cases[] = {
      {"sunken outer", kBdrSunkenOuter, sh, hi, kWhite, kWhite},
      {"etched", kEdgeEtched, sh, hi, hi, sh},
      {"bump", kEdgeBump, hi, sh, sh, hi},
      {"raised", kEdgeRaised, lt, dk, hi, sh},
      {"sunken", kEdgeSunken, sh, hi, dk, lt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Canvas c(8, 6);
    c.dc.DrawEdge({0, 0, 8, 6}, k.edge, kBfRect);
    EXPECT_EQ(c.buffer.ColorAt(0, 0), k.outer_top_left);
    EXPECT_EQ(c.buffer.ColorAt(3, 0), k.outer_top_left);
    EXPECT_EQ(c.buffer.ColorAt(0, 4), k.outer_top_left);
    EXPECT_EQ(c.buffer.ColorAt(7, 0), k.outer_bottom_right);  // top-right corner
    EXPECT_EQ(c.buffer.ColorAt(0, 5), k.outer_bottom_right);  // bottom-left corner
    EXPECT_EQ(c.buffer.ColorAt(4, 5), k.outer_bottom_right);
    EXPECT_EQ(c.buffer.ColorAt(1, 1), k.inner_top_left);
    EXPECT_EQ(c.buffer.ColorAt(6, 3), k.inner_bottom_right);
    // The middle stays white: DrawEdge with kBfRect draws borders only and fills nothing.
    EXPECT_EQ(c.buffer.ColorAt(3, 3), kWhite);
  }
}

// The source is 4x4 and all red, so only the clipped destination area shows.
TEST(Painter, BitBltClipsToBothBitmaps) {
  PixelBuffer src_pixels(4, 4, ToPixel(kRed));
  Painter src(&src_pixels);
  Canvas dst(5, 3);
  // The destination at (3, -1) clips to columns 3 and 4 of all three rows; a partial overlap still
  // reports true.
  EXPECT_TRUE(Painter::BitBlt(dst.dc, 3, -1, 10, 10, src, 0, 0));
  // A source origin of x = 4 lies past a 4-wide source, so nothing is copied and false is
  // returned.
  EXPECT_FALSE(Painter::BitBlt(dst.dc, 0, 0, 2, 2, src, 4, 0));  // source fully outside
  EXPECT_EQ(Picture(dst.buffer), (std::vector<std::string>{"...##", "...##", "...##"}));
  // Any blit, even one pixel, must change the destination's serial.
  const auto serial = dst.dc.serial();
  Painter::BitBlt(dst.dc, 0, 0, 1, 1, src, 0, 0);
  EXPECT_NE(dst.dc.serial(), serial);
}

TEST(PixelBuffer, AViewIsTheViewedPixelsInPlace) {
  PixelBuffer whole(6, 4, ToPixel(kWhite));
  // {2, 1, 9, 3} is clipped to the 6x4 buffer, giving columns 2 to 5 of rows 1 and 2.
  PixelBuffer view = PixelBuffer::View(whole, {2, 1, 9, 3});  // clipped to the buffer: 4 x 2 at (2, 1)
  ASSERT_TRUE(view.is_view());
  EXPECT_EQ(view.width(), 4);
  EXPECT_EQ(view.height(), 2);
  Painter dc(&view);
  // Painter coordinates are relative to the view, so {-1, -1, 3, 1} clips to view columns 0 to 2
  // of row 0, that is whole columns 2 to 4 of row 1.
  dc.FillRect({-1, -1, 3, 1}, Brush::Solid(kRed));  // clipped to the view, not to the whole
  // The temporary copy writes view (3, 1), that is whole (5, 2).
  PixelBuffer(view).at(3, 1) = ToPixel(kBlue);         // a copy of a view is a view
  EXPECT_EQ(Picture(whole), (std::vector<std::string>{"......", "..###.", ".....o", "......"}));
  view.Fill(ToPixel(kRed));
  EXPECT_EQ(Picture(whole), (std::vector<std::string>{"......", "..####", "..####", "......"}));

  // An owner's copy owns its pixels; a move hands them over and empties the source.
  PixelBuffer copy = whole;
  EXPECT_FALSE(copy.is_view());
  copy.at(0, 0) = ToPixel(kBlue);
  EXPECT_EQ(whole.ColorAt(0, 0), kWhite);
  const Pixel* pixels = copy.row(0);
  PixelBuffer moved = std::move(copy);
  EXPECT_EQ(moved.row(0), pixels);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  PixelBuffer assigned;
  assigned = whole;
  assigned.at(0, 0) = ToPixel(kBlue);
  // A view covering the whole buffer compares equal to it through SamePixels, so SamePixels
  // compares pixel content rather than identity.
  EXPECT_TRUE(PixelBuffer::View(whole, {0, 0, 6, 4}).SamePixels(whole));
  EXPECT_FALSE(assigned.SamePixels(whole));
}

TEST(Painter, TextIsClippedToItsRectangle) {
  const BoxFont font(6, 13);
  Canvas c(30, 13);
  c.dc.SelectFont(&font);
  // The box font gives every character one 6x13 cell: five characters measure 30 by 13 from (3,
  // 4), ending at (33, 17).
  EXPECT_EQ(c.dc.MeasureText({3, 4, 0, 0}, "100 %"), (Rect{3, 4, 33, 17}));
  c.dc.SetBkMode(BkMode::Transparent);
  c.dc.SetTextColor(kRed);
  c.dc.DrawText({0, 0, 8, 13}, "AB");  // 'A' at 1..4, 'B' would be 7..10: clipped at 8
  EXPECT_EQ(c.buffer.ColorAt(1, 5), kRed);
  EXPECT_EQ(c.buffer.ColorAt(7, 5), kRed);
  EXPECT_EQ(c.buffer.ColorAt(8, 5), kWhite);
  EXPECT_EQ(c.buffer.ColorAt(1, 1), kWhite);  // above the glyph box
}

// This needs an installed TrueType face for Arial; the size bounds are loose enough to hold for
// any likely substitute.
TEST(Fonts, ArialComesFromFontconfigAndDrawsInsideTheClip) {
  const auto font = OpenFont(FontSpec{});
  ASSERT_NE(font, nullptr) << "no TrueType face for Arial (fonts-liberation2 installed?)";
  const Size s = font->Measure("100 %");
  EXPECT_GT(s.width, 15);
  EXPECT_LT(s.width, 45);
  EXPECT_GE(s.height, 11);
  EXPECT_LE(s.height, 16);
  PixelBuffer b(60, 20, ToPixel(kWhite));
  // The clip starts exactly at the drawing origin, so only its right edge at 20 cuts the six W
  // glyphs.
  const Rect clip{10, 2, 20, 18};
  font->Draw(b, 10, 2, "WWWWWW", Rgb(0, 0, 0), clip);
  int inked = 0;
  for (std::int32_t y = 0; y < b.height(); ++y) {
    for (std::int32_t x = 0; x < b.width(); ++x) {
      if (b.ColorAt(x, y) == kWhite) continue;
      ++inked;
      EXPECT_TRUE(x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom) << x << "," << y;
    }
  }
  EXPECT_GT(inked, 10);
  // A second OpenFont with the same spec returns the same pointer, not a fresh face.
  EXPECT_EQ(OpenFont(FontSpec{}), font);  // opened once, shared
}

TEST(Fonts, TextIsUtf8AndABadByteIsItsLatin1Character) {
  struct Case { std::string_view text; std::u32string chars; };
  const Case cases[] = {
      {"abc", U"abc"},
      {"a\xC3\xA7\xC3\xA3o", U"a\u00E7\u00E3o"},           // "ação"
      {"\xE2\x82\xAC", U"\u20AC"},                          // three bytes
      {"\xF0\x9F\x98\x80", U"\U0001F600"},                  // four bytes
      {"\xE7", U"\u00E7"},                                    // Latin-1 text
      {"\xC3", U"\u00C3"},                                    // cut short at the end
      {"a\x80" "b", U"a\u0080b"},                             // stray continuation byte
      {"\xC0\xAF", U"\u00C0\u00AF"},                         // overlong
      {"\xED\xA0\x80", U"\u00ED\u00A0\u0080"},               // a surrogate
      {"\xF4\x90\x80\x80", U"\u00F4\u0090\u0080\u0080"},     // beyond U+10FFFF
      {"\xC3(", U"\u00C3("},                                  // lead byte without its follower
  };
  // Each byte that does not begin a complete, shortest, in-range, non-surrogate sequence decodes
  // alone as the Latin-1 character of that value, and decoding resumes at the next byte.
  for (const Case& c : cases) EXPECT_EQ(DecodeUtf8(c.text), c.chars) << c.text;

  const BoxFont box(6, 13);
  // "Atualizações" is 14 bytes but 12 characters, so 12 cells of 6 give 72.
  EXPECT_EQ(box.Measure("Atualiza\xC3\xA7\xC3\xB5" "es").width, 12 * 6) << "one cell per character";

  const auto real = OpenFont(FontSpec{});
  ASSERT_NE(real, nullptr);
  // "ç" is one glyph; read as Latin-1 its two bytes would be the two glyphs "Ã§".
  EXPECT_LT(real->Measure("\xC3\xA7").width, real->Measure("\xC3\x83\xC2\xA7").width);
}

// The PNG is written to a file and then read back as bytes because DecodePicture takes memory, not
// a path.
TEST(Pictures, DecodedWithEveryPixelAndTheirOpacityOnRequest) {
  PixelBuffer b(5, 2, ToPixel(kWhite));
  b.at(0, 0) = ToPixel(Rgb(1, 2, 3));
  b.at(4, 1) = ToPixel(Rgb(250, 128, 7));
  const std::string path = (std::filesystem::temp_directory_path() / "qlx_picture_test.png").string();
  WritePng(path, b);
  std::vector<std::uint8_t> file;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (int c; (c = std::fgetc(f)) != EOF;) file.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
  }
  std::filesystem::remove(path);
  EXPECT_TRUE(DecodePicture(file).SamePixels(b));
  const PixelBuffer with_alpha = DecodePicture(file, Alpha::Keep);
  // With Alpha::Keep the pixel carries full opacity 0xFF in its top byte, while the default decode
  // equals the written buffer exactly.
  EXPECT_EQ(with_alpha.at(4, 1), 0xFF000000u | ToPixel(Rgb(250, 128, 7)));

  // Halving the bytes truncates the image data, which must throw Failure rather than give a
  // partial image.
  file.resize(file.size() / 2);
  EXPECT_THROW(DecodePicture(file), Failure) << "a picture cut in half";
  EXPECT_THROW(DecodePicture({}), Failure);
}

TEST(Png, WriteThenReadKeepsEveryPixel) {
  PixelBuffer b(7, 3, ToPixel(kWhite));
  b.at(0, 0) = ToPixel(Rgb(1, 2, 3));
  b.at(6, 2) = ToPixel(Rgb(250, 128, 7));
  const std::string path = (std::filesystem::temp_directory_path() / "qlx_png_test.png").string();
  WritePng(path, b);
  const PixelBuffer back = ReadPng(path);
  std::filesystem::remove(path);
  EXPECT_TRUE(back.SamePixels(b));
  // The file was removed just above, so reading it again must throw.
  EXPECT_THROW(ReadPng(path), std::runtime_error);
}

}  // namespace
}  // namespace qlx::gfx
