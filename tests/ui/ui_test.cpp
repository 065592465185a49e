// The window's stored description as embedded in the program: every control
// where the window's layout puts it, and the two bars' stored property sets as
// the bars load them. (The window on a real display: tests/e2e.)
#include <gtest/gtest.h>

#include "ui/embedded.h"
#include "platform/failure.h"
#include "ui/form_description.h"
#include "ui/hosted_bar.h"
#include "progressbar/user_control.h"
#include "progressbar/xp_progressbar.h"

namespace qlx::ui {
namespace {

FormDescription Embedded() {
  auto bytes = EmbeddedFile("main_window.form");
  return FormDescription(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TEST(StoredWindow, EveryControlSitsWhereTheLayoutPutsIt) {
  const FormDescription form = Embedded();
  EXPECT_EQ(form.Setting("main_window", "Caption", ""), "QLX Launcher");
  EXPECT_EQ(form.Number("main_window", "BorderStyle", -1), 0);
  EXPECT_EQ(form.ClientWidthPixels(), 770);
  EXPECT_EQ(form.ClientHeightPixels(), 239);

  struct Expected { const char* name; const char* kind; int left, top, width, height; qlx::gfx::Rect px; };
  const Expected table[] = {
      {"lblAtualização", "Label", 1680, 1080, 7815, 255, {112, 72, 633, 89}},
      {"ProgressBar2", "XP_ProgressBar", 1800, 1440, 7815, 195, {120, 96, 641, 109}},
      {"ProgressBar1", "XP_ProgressBar", 1800, 1680, 7815, 195, {120, 112, 641, 125}},
      {"picOK", "PictureBox", 4800, 2760, 1800, 720, {320, 184, 440, 232}},
      {"img", "Image", 11040, 60, 210, 195, {736, 4, 750, 17}},
      {"img1", "Image", 11280, 60, 210, 195, {752, 4, 766, 17}},
      {"lblArq", "Label", 2040, 4800, 4935, 255, {136, 320, 465, 337}},
      {"lblstats", "Label", 3960, 4800, 2895, 255, {264, 320, 457, 337}},
  };
  for (const auto& e : table) {
    const ControlDescription& c = form.Control(e.name);
    EXPECT_EQ(c.kind, e.kind) << e.name;
    EXPECT_EQ(c.left, e.left) << e.name;
    EXPECT_EQ(c.top, e.top) << e.name;
    EXPECT_EQ(c.width, e.width) << e.name;
    EXPECT_EQ(c.height, e.height) << e.name;
    EXPECT_EQ(c.PixelRect(), e.px) << e.name;
  }
  // Settings at creation that the window relies on.
  EXPECT_EQ(form.Number("picOK", "Visible", 1), 0);
  EXPECT_EQ(form.Setting("lblAtualização", "Caption", ""), "Aguarde...");
  EXPECT_EQ(form.Setting("lblAtualização", "FontName", ""), "Arial");
  EXPECT_EQ(form.Real("lblAtualização", "FontSize", 0), 8.25);
  EXPECT_EQ(form.Number("CorvelUpdater", "RemotePort", 0), 80);
  EXPECT_EQ(form.Number("CorvelUpdater", "RequestTimeout", 0), 60);
  for (const char* picture : {"background.jpg", "ok.png", "minimize.png", "close.png", "icon.png"})
    EXPECT_FALSE(EmbeddedFile(picture).empty()) << picture;
}

TEST(StoredWindow, BarsLoadTheirStoredPropertySets) {
  const FormDescription form = Embedded();
  struct Expected { const char* name; std::int32_t color, max; };
  for (const Expected& e : {Expected{"ProgressBar2", 0x008000, 255}, Expected{"ProgressBar1", 0xC00000, 100}}) {
    const qlx::gfx::Rect r = form.Control(e.name).PixelRect();
    HostedBar bar(qlx::gfx::PixelBuffer(r.width(), r.height()),
                  [&](std::string_view key) { return form.Property(e.name, key); });
    EXPECT_EQ(bar.Color(), e.color) << e.name;
    EXPECT_EQ(bar.Max(), e.max) << e.name;
    EXPECT_EQ(bar.Value(), 0) << e.name;
    EXPECT_GT(bar.PaintCount(), 0u) << "the bar painted itself when it was loaded";
  }
}

// A hosted bar over a view of a larger picture, against the component painted
// alone on a surface of its own: writes store, Paint paints once, in place.
TEST(HostedBarPainting, ValueWritesStoreAndPaintPaintsInPlace) {
  const FormDescription form = Embedded();
  const auto stored = [&](std::string_view key) { return form.Property("ProgressBar1", key); };
  const qlx::gfx::Rect at{7, 3, 7 + 521, 3 + 13};
  constexpr qlx::gfx::Pixel kMarker = 0x123456;
  qlx::gfx::PixelBuffer picture(540, 20, kMarker);
  HostedBar bar(qlx::gfx::PixelBuffer::View(picture, at), stored);

  auto alone = [&](std::int32_t value) {
    MemoryControlHost host(521, 13);
    XP_ProgressBar component(host);
    component.Initialize();
    component.ReadProperties(StoredBarProperties(stored));
    component.Paint();
    component.SetValue(value);
    return qlx::gfx::PixelBuffer(host.surface());
  };
  // The picture outside the bar's place keeps its marker; inside it is `want`.
  auto shows = [&](const qlx::gfx::PixelBuffer& want) {
    for (std::int32_t y = 0; y < picture.height(); ++y)
      for (std::int32_t x = 0; x < picture.width(); ++x) {
        const qlx::gfx::Pixel expected = at.Contains(x, y) ? want.at(x - at.left, y - at.top) : kMarker;
        if (picture.at(x, y) != expected) return false;
      }
    return true;
  };
  EXPECT_TRUE(shows(alone(0))) << "loading paints the bar at its place";

  const auto paints = bar.PaintCount();
  const qlx::gfx::PixelBuffer before = picture;
  struct Write { std::int32_t value; bool changes; };
  const Write writes[] = {{0, false}, {37, true}, {37, false}, {150, true}, {100, false}, {-3, true}, {64, true}};
  for (const Write& w : writes) EXPECT_EQ(bar.SetValue(w.value), w.changes) << w.value;
  for (std::int32_t i = 0; i < 1000; ++i) bar.SetValue(i % 100);
  bar.SetValue(64);
  EXPECT_EQ(bar.PaintCount(), paints) << "a value write must not paint";
  EXPECT_TRUE(picture.SamePixels(before)) << "nor touch the picture";
  EXPECT_EQ(bar.Value(), 64);

  bar.Paint();
  EXPECT_EQ(bar.PaintCount(), paints + 1);
  EXPECT_TRUE(shows(alone(64)));

  // The window paints over the place while composing, then the bar again:
  // nothing changed for the bar, so it does not paint, but it copies.
  qlx::gfx::PixelBuffer::View(picture, at).Fill(kMarker);
  bar.Paint();
  EXPECT_EQ(bar.PaintCount(), paints + 1);
  EXPECT_TRUE(shows(alone(64)));
  EXPECT_THROW(bar.SetValue(21474837), Failure) << "the value write's failures come at the write";
  EXPECT_EQ(bar.Value(), 64);
}

TEST(StoredWindow, NumbersAsStored) {
  struct Case { const char* text; std::optional<long long> value; };
  const Case cases[] = {{"11550", 11550},        {"-15", -15},      {"&H00C00000", 0xC00000},
                        {"&H80000005", -2147483643}, {"&h8000", 0x8000}, {"", std::nullopt},
                        {"12px", std::nullopt},  {"&H", std::nullopt}, {"&HXYZ", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(ParseStoredNumber(c.text), c.value) << c.text;

  // A listed control without its section, or a position that is not a number, is refused.
  EXPECT_THROW(FormDescription("[main_window]\nControls=lblX\n"), Failure);
  EXPECT_THROW(FormDescription("[main_window]\nControls=lblX\n[lblX]\nKind=Label\nLeft=1O\n"), Failure);
}

}  // namespace
}  // namespace qlx::ui
