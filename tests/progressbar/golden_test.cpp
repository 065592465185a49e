// Whole pictures of every style compared with golden PNGs.
//
// Each golden is a sheet for one style, orientation and bar size: rows for 0,
// 50, 100 and -5 per cent, the left column without caption, the right column
// with it. The caption uses a BoxFont so that the golden does not depend on the
// installed fonts; a second pass renders with the real font (SDL2_ttf) and
// compares everything outside the caption. On a mismatch the rendered sheet and
// a difference picture are written to golden-out/ in the build folder.
// QLX_UPDATE_GOLDEN=1 rewrites the goldens in the source tree instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/color.h"
#include "gfx/font.h"
#include "gfx/png_io.h"
#include "progressbar/xp_progressbar.h"

namespace qlx {
namespace {

constexpr std::int32_t kGap = 3;
constexpr qlx::gfx::Pixel kSeparator = 0xFF00FF;  // magenta between tiles
constexpr std::int32_t kPercents[] = {0, 50, 100, -5};

struct Tile {
  qlx::gfx::PixelBuffer pixels;
  qlx::gfx::Rect text;  // the caption's rectangle (empty without caption)
};

std::shared_ptr<StdPicture> Checker() {
  auto bitmap = std::make_shared<qlx::gfx::PixelBuffer>(6, 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) {
      bitmap->at(x, y) = ((x / 3 + y / 3) % 2) ? qlx::gfx::ToPixel(qlx::gfx::Rgb(230, 160, 0)) : qlx::gfx::ToPixel(qlx::gfx::Rgb(40, 40, 120));
    }
  }
  return std::make_shared<StdPicture>(bitmap);
}

// A bar as the toolkit makes it: created, initialised, loaded from a stored set.
Tile Render(std::int32_t style, std::int32_t orientation, std::int32_t percent, bool caption,
            std::int32_t w, std::int32_t h, const std::shared_ptr<StdFont>& font) {
  MemoryControlHost host(w, h);
  XP_ProgressBar bar(host);
  bar.Initialize();
  PropertyBag bag;
  bag.Set("Font", font);
  bag.Set("Color", static_cast<std::int32_t>(qlx::gfx::Rgb(0, 0, 192)));
  bag.Set("Scrolling", style);
  bag.Set("Orientation", orientation);
  bag.Set("ShowText", caption);
  bag.Set("Value", percent);
  if (style == kPicture) bag.Set("Image", Checker());
  bar.ReadProperties(bag);
  qlx::gfx::Rect text{};
  if (caption) {
    // The two-tone styles move the rectangle's right edge to the fill edge;
    // the caption itself spans its measured width from the left edge.
    const std::string shown = style == kSearching ? "Searching.." : std::to_string(bar.Percent()) + " %";
    text = bar.TextRect();
    text.right = text.left + font->Handle()->Measure(shown).width;
  }
  return {host.surface(), text};
}

struct Sheet {
  qlx::gfx::PixelBuffer pixels;
  std::vector<qlx::gfx::Rect> masks;  // in sheet coordinates
};

Sheet RenderSheet(std::int32_t style, std::int32_t orientation, std::int32_t w, std::int32_t h,
                  const std::shared_ptr<StdFont>& font) {
  Sheet sheet{qlx::gfx::PixelBuffer(2 * w + 3 * kGap, 4 * h + 5 * kGap, kSeparator), {}};
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 2; ++col) {
      const Tile tile = Render(style, orientation, kPercents[row], col == 1, w, h, font);
      const std::int32_t x0 = kGap + col * (w + kGap), y0 = kGap + row * (h + kGap);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) sheet.pixels.at(x0 + x, y0 + y) = tile.pixels.at(x, y);
      }
      if (col == 1) {
        sheet.masks.push_back({x0 + tile.text.left, y0 + tile.text.top, x0 + tile.text.right,
                               y0 + tile.text.bottom});
      }
    }
  }
  return sheet;
}

bool Masked(const std::vector<qlx::gfx::Rect>& masks, std::int32_t x, std::int32_t y) {
  for (const qlx::gfx::Rect& m : masks) {
    if (x >= m.left && x < m.right && y >= m.top && y < m.bottom) return true;
  }
  return false;
}

// Differing pixels (outside the masks), and the difference picture written for
// a person: differences in red over a faded copy of the render.
int CompareAndReport(const std::string& name, const qlx::gfx::PixelBuffer& actual,
                     const qlx::gfx::PixelBuffer& golden, const std::vector<qlx::gfx::Rect>& masks) {
  if (actual.width() != golden.width() || actual.height() != golden.height()) {
    ADD_FAILURE() << name << ": size " << actual.width() << "x" << actual.height() << " against golden "
                  << golden.width() << "x" << golden.height();
    return -1;
  }
  int differing = 0;
  qlx::gfx::PixelBuffer diff(actual.width(), actual.height());
  for (std::int32_t y = 0; y < actual.height(); ++y) {
    for (std::int32_t x = 0; x < actual.width(); ++x) {
      const qlx::gfx::Pixel a = actual.at(x, y);
      const bool differs = a != golden.at(x, y) && !Masked(masks, x, y);
      differing += differs;
      diff.at(x, y) = differs ? 0xFF0000 : (((a >> 1) & 0x7F7F7F) + 0x808080);
    }
  }
  if (differing > 0) {
    const std::filesystem::path out = QLX_GOLDEN_OUT;
    std::filesystem::create_directories(out);
    qlx::gfx::WritePng((out / (name + ".actual.png")).string(), actual);
    qlx::gfx::WritePng((out / (name + ".diff.png")).string(), diff);
  }
  return differing;
}

struct GoldenCase {
  const char* style_name;
  std::int32_t style;
  std::int32_t orientation;
};

const GoldenCase kCases[] = {
    {"segmented", kSegmented, kHorizontal}, {"segmented-vertical", kSegmented, kVertical},
    {"smooth", kSmooth, kHorizontal},       {"smooth-vertical", kSmooth, kVertical},
    {"searching", kSearching, kHorizontal}, {"searching-vertical", kSearching, kVertical},
    {"flat", kFlat, kHorizontal},           {"etched", kEtched, kHorizontal},
    {"gloss", kGloss, kHorizontal},         {"dark", kDark, kHorizontal},
    {"hatch", kHatch, kHorizontal},         {"picture", kPicture, kHorizontal},
    {"glass", kGlass, kHorizontal},
};

const qlx::gfx::Size kSizes[] = {{521, 13}, {200, 40}};

std::string GoldenName(const GoldenCase& c, qlx::gfx::Size size) {
  return c.style_name + std::string("-") + std::to_string(size.width) + "x" + std::to_string(size.height);
}

TEST(XpProgressBarGolden, EveryStyleMatchesItsGolden) {
  const auto box = StdFont::WithFace(std::make_shared<qlx::gfx::BoxFont>(6, 13));
  const bool update = std::getenv("QLX_UPDATE_GOLDEN") != nullptr;
  for (const GoldenCase& c : kCases) {
    for (const qlx::gfx::Size size : kSizes) {
      const std::string name = GoldenName(c, size);
      SCOPED_TRACE(name);
      const Sheet sheet = RenderSheet(c.style, c.orientation, size.width, size.height, box);
      const std::string path = std::string(QLX_GOLDEN_DIR) + "/" + name + ".png";
      if (update) {
        qlx::gfx::WritePng(path, sheet.pixels);
        continue;
      }
      ASSERT_TRUE(std::filesystem::exists(path)) << path << " missing (QLX_UPDATE_GOLDEN=1 makes it)";
      EXPECT_EQ(CompareAndReport(name, sheet.pixels, qlx::gfx::ReadPng(path), {}), 0)
          << "see " << QLX_GOLDEN_OUT;
    }
  }
}

TEST(XpProgressBarGolden, RealFontChangesOnlyTheCaption) {
  // Arial through fontconfig: the glyphs differ from the golden's boxes, and so
  // may the caption's size; nothing outside either caption rectangle may.
  const auto real = std::make_shared<StdFont>();
  const auto box = StdFont::WithFace(std::make_shared<qlx::gfx::BoxFont>(6, 13));
  for (const GoldenCase& c : kCases) {
    for (const qlx::gfx::Size size : kSizes) {
      const std::string name = GoldenName(c, size) + "-realfont";
      SCOPED_TRACE(name);
      Sheet with_real = RenderSheet(c.style, c.orientation, size.width, size.height, real);
      const Sheet with_box = RenderSheet(c.style, c.orientation, size.width, size.height, box);
      std::vector<qlx::gfx::Rect> masks = with_real.masks;
      masks.insert(masks.end(), with_box.masks.begin(), with_box.masks.end());
      EXPECT_EQ(CompareAndReport(name, with_real.pixels, with_box.pixels, masks), 0);
    }
  }
}

}  // namespace
}  // namespace qlx
