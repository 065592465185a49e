// The Linux faces (SDL2_ttf through fontconfig) beside a toolkit that uses SDL_ttf itself.
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include "gfx/font.h"

namespace qlx::gfx {
namespace {

constexpr Colorref kWhite = Rgb(255, 255, 255);

TEST(Fonts, SurviveAToolkitsTtfQuit) {
  // A window toolkit pairs its own TTF_Init with TTF_Quit when it closes; the
  // faces opened here must stay usable afterwards.
  ASSERT_EQ(TTF_Init(), 0);
  FontSpec spec;
  spec.size_points = 10;
  const auto font = OpenFont(spec);
  TTF_Quit();
  ASSERT_NE(font, nullptr);
  PixelBuffer b(40, 20, ToPixel(kWhite));
  font->Draw(b, 0, 0, "Ok", Rgb(0, 0, 0), {0, 0, 40, 20});
  int inked = 0;
  for (std::int32_t y = 0; y < 20; ++y) {
    for (std::int32_t x = 0; x < 40; ++x) inked += b.ColorAt(x, y) != kWhite;
  }
  EXPECT_GT(inked, 5);
}

}  // namespace
}  // namespace qlx::gfx
