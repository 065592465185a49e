// The toolkit-neutral main window over a recording window surface: the picture
// it composes (every control where the layout puts it, drawn from the same
// pixels a screen gets), what it presents and when, and what each of the
// form's events runs. (The window on a real display: tests/e2e.)
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/build_config.h"
#include "core/launcher.h"
#include "gfx/picture.h"
#include "tests/support/fake_runtime.h"
#include "progressbar/user_control.h"
#include "progressbar/xp_progressbar.h"
#include "tests/support/temp_dir.h"
#include "ui/embedded.h"
#include "ui/form_description.h"
#include "ui/hosted_bar.h"
#include "ui/main_window.h"

namespace qlx::ui {
namespace {

using gfx::PixelBuffer;
using gfx::Rect;
using namespace std::chrono_literals;

constexpr Rect kLabel{112, 72, 633, 89};
constexpr Rect kBar2{120, 96, 641, 109};
constexpr Rect kBar1{120, 112, 641, 125};
constexpr Rect kPicOK{320, 184, 440, 232};
constexpr Rect kImg{736, 4, 750, 17};
constexpr Rect kImg1{752, 4, 766, 17};
constexpr Rect kWhole{0, 0, 770, 239};
constexpr gfx::Pixel kFormBackColor = 0x120A20;  // the stored BackColor &H00200A12

// A window surface that keeps what it is shown in a picture of its own and
// delivers the events a test queues at the next pump or wait.
class RecordingSurface final : public WindowSurface {
 public:
  void Create(const SurfaceSettings& s, SurfaceEvents& e) override {
    settings = s;
    events = &e;
    screen = PixelBuffer(s.width, s.height, 0xFF00FF);
  }
  void Show() override { shown = true; }
  void Present(const PixelBuffer& picture, const Rect& part) override {
    presents.push_back(part);
    for (std::int32_t y = part.top; y < part.bottom; ++y)
      for (std::int32_t x = part.left; x < part.right; ++x) screen.at(x, y) = picture.at(x, y);
  }
  void StartCaptionDrag() override { ++drags; }
  void Minimise() override { ++minimised; }
  void SetPointer(Pointer p) override { pointer = p; }
  void MessageBox(const std::string& text, MsgIcon, const std::string&) override {
    boxes.push_back(text);
    presents_before_box = presents.size();
  }
  void Pump() override {
    while (!queued.empty()) {
      auto event = std::move(queued.front());
      queued.pop_front();
      event(*events);
    }
  }
  void Wait(int) override { Pump(); }

  void Click(std::int32_t x, std::int32_t y) { Press(x, y, x, y); }
  void Press(std::int32_t x, std::int32_t y, std::int32_t up_x, std::int32_t up_y) {
    queued.push_back([=](SurfaceEvents& e) { e.MouseDown(x, y); });
    queued.push_back([=](SurfaceEvents& e) { e.MouseUp(up_x, up_y); });
  }

  SurfaceSettings settings;
  SurfaceEvents* events = nullptr;
  PixelBuffer screen;
  bool shown = false;
  std::vector<Rect> presents;
  std::size_t presents_before_box = 0;
  int drags = 0;
  int minimised = 0;
  Pointer pointer = Pointer::Arrow;
  std::vector<std::string> boxes;
  std::deque<std::function<void(SurfaceEvents&)>> queued;
};

PixelBuffer Artwork(const char* name) { return gfx::DecodePicture(EmbeddedFile(name)); }

FormDescription Form() {
  auto bytes = EmbeddedFile("main_window.form");
  return FormDescription(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The pixels the progress bar component paints on a surface of its own for a
// bar of the window loaded from its stored properties, after writing Max (when
// given) and the values in turn.
PixelBuffer ComponentAlone(const char* name, std::optional<std::int32_t> max, std::vector<std::int32_t> values) {
  const FormDescription form = Form();
  const Rect r = form.Control(name).PixelRect();
  MemoryControlHost host(r.width(), r.height());
  XP_ProgressBar bar(host);
  bar.Initialize();
  bar.ReadProperties(StoredBarProperties([&](std::string_view key) { return form.Property(name, key); }));
  bar.Paint();
  if (max) bar.SetMax(*max);
  for (std::int32_t v : values) bar.SetValue(v);
  return host.surface();
}

// True when `area` of the screen shows `expected` (placed at area's corner).
bool Shows(const PixelBuffer& screen, const Rect& area, const PixelBuffer& expected) {
  for (std::int32_t y = area.top; y < area.bottom; ++y)
    for (std::int32_t x = area.left; x < area.right; ++x)
      if (screen.at(x, y) != expected.at(x - area.left, y - area.top)) return false;
  return true;
}

// Actions that count their runs.
struct CountedActions {
  int closes = 0;
  int plays = 0;
  WindowActions Actions() {
    return {.close = [this] { ++closes; }, .play = [this] { ++plays; }};
  }
};

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    window.Create();
    window.Show();
  }

  // The window's pump as the download calls it, once the present is due.
  void PumpLater() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPresentIntervalMs + 4));
    window.Hooks().pump();
  }

  test::TempDir dir{"qlx-window"};
  test::FakeRuntime rt{dir.path()};
  RecordingSurface surface;
  CountedActions counted;
  MainWindow window{surface, counted.Actions()};
  const PixelBuffer background = Artwork("background.jpg");
};

TEST_F(MainWindowTest, ComposesTheLayoutIntoThePictureTheScreenShows) {
  EXPECT_EQ(surface.settings.title, "QLX Launcher");
  EXPECT_EQ(surface.settings.width, 770);
  EXPECT_EQ(surface.settings.height, 239);
  ASSERT_NE(surface.settings.icon, nullptr);
  EXPECT_EQ(surface.settings.icon->width(), 48);
  ASSERT_TRUE(surface.shown);
  ASSERT_FALSE(surface.presents.empty());
  EXPECT_EQ(surface.presents.front(), kWhole) << "the first present is the whole window";
  window.ShowCurrentArchive("update001.rar");  // lblArq and lblstats lie below the window
  window.ShowFileCount("1 de 2");
  PumpLater();
  EXPECT_TRUE(surface.screen.SamePixels(window.Picture()));

  // Outside the drawn controls: the background picture, and the back colour
  // in the one column it does not cover. picOK is hidden: its place too.
  int stray = 0;
  for (std::int32_t y = 0; y < 239; ++y)
    for (std::int32_t x = 0; x < 770; ++x) {
      if (kLabel.Contains(x, y) || kBar1.Contains(x, y) || kBar2.Contains(x, y) || kImg.Contains(x, y) ||
          kImg1.Contains(x, y))
        continue;
      const gfx::Pixel want = x < background.width() ? background.at(x, y) : kFormBackColor;
      stray += surface.screen.at(x, y) != want;
    }
  EXPECT_EQ(stray, 0);
  EXPECT_TRUE(Shows(surface.screen, kImg, Artwork("minimize.png")));
  EXPECT_TRUE(Shows(surface.screen, kImg1, Artwork("close.png")));

  // The bars show exactly the pixels the component paints for the same state
  // (more states: BarsShowTheComponentsOwnPainting).
  EXPECT_TRUE(Shows(surface.screen, kBar2, ComponentAlone("ProgressBar2", {}, {})));
  window.SetUpdatesTotal(2);
  window.ShowUpdatesDone(1);
  window.ShowDownloadShare(37);
  PumpLater();
  EXPECT_TRUE(Shows(surface.screen, kBar2, ComponentAlone("ProgressBar2", 2, {1})));
  EXPECT_TRUE(Shows(surface.screen, kBar1, ComponentAlone("ProgressBar1", {}, {37})));

  // The label's text, centred: ink inside the label, none at its two ends.
  auto ink = [&](std::int32_t x0, std::int32_t x1) {
    int n = 0;
    for (std::int32_t y = kLabel.top; y < kLabel.bottom; ++y)
      for (std::int32_t x = x0; x < x1; ++x) n += surface.screen.at(x, y) != background.at(x, y);
    return n;
  };
  EXPECT_GT(ink(kLabel.left, kLabel.right), 40) << "\"Aguarde...\" is not drawn";
  EXPECT_EQ(ink(kLabel.left, kLabel.left + 200) + ink(kLabel.right - 200, kLabel.right), 0) << "not centred";
  const int short_ink = ink(kLabel.left, kLabel.right);
  window.ShowStatus("Baixando Atualizações...");
  PumpLater();
  EXPECT_GT(ink(kLabel.left, kLabel.right), short_ink);

  window.ShowPlayPicture();
  PumpLater();
  EXPECT_TRUE(Shows(surface.screen, kPicOK, Artwork("ok.png")));
  EXPECT_TRUE(surface.screen.SamePixels(window.Picture()));
}

TEST_F(MainWindowTest, PresentsWhatChangedAtMostOncePerInterval) {
  PumpLater();
  const std::size_t before = surface.presents.size();
  for (std::int32_t v = 0; v < 1000; ++v) {
    window.ShowDownloadShare(v % 101);
  }
  EXPECT_EQ(surface.presents.size(), before) << "a change alone must not present";
  PumpLater();
  ASSERT_EQ(surface.presents.size(), before + 1);
  EXPECT_EQ(surface.presents.back(), kBar1) << "only the bar that changed";
  EXPECT_TRUE(Shows(surface.screen, kBar1, ComponentAlone("ProgressBar1", {}, {999 % 101})));
  PumpLater();
  EXPECT_EQ(surface.presents.size(), before + 1) << "nothing changed, nothing presented";
  window.ShowDownloadShare(999 % 101);
  window.SetUpdatesTotal(4);
  PumpLater();
  EXPECT_EQ(surface.presents.size(), before + 1) << "the same percentage, or Max alone, changes no pixel";

  surface.queued.push_back([](SurfaceEvents& e) { e.Exposed(); });
  PumpLater();  // delivers the event
  PumpLater();
  EXPECT_EQ(surface.presents.back(), kWhole) << "a surface that lost its pixels gets them all again";

  window.ShowStatus("Extraindo...");
  window.Hooks().show_message("Erro", MsgIcon::Critical, "QLX Launcher");
  ASSERT_EQ(surface.boxes.size(), 1u);
  EXPECT_EQ(surface.presents.back(), kLabel) << "the box must show over the window's latest state";
}

TEST_F(MainWindowTest, EventsOfTheForm) {
  struct Point { std::int32_t x, y; };
  struct Case {
    const char* what;
    bool ok_shown;
    Point down, up;
    int drags, minimised, closes, plays;
  };
  const Case cases[] = {
      {"background", false, {40, 150}, {40, 150}, 1, 0, 0, 0},
      {"background beside the buttons", false, {750, 8}, {750, 8}, 1, 0, 0, 0},
      {"label", false, {200, 80}, {200, 80}, 0, 0, 0, 0},
      {"ProgressBar2", false, {300, 100}, {300, 100}, 0, 0, 0, 0},
      {"ProgressBar1", false, {300, 118}, {300, 118}, 0, 0, 0, 0},
      {"picOK while hidden is background", false, {380, 208}, {380, 208}, 1, 0, 0, 0},
      {"picOK", true, {380, 208}, {380, 208}, 0, 0, 0, 1},
      {"picOK pressed, released on the background", true, {380, 208}, {40, 150}, 0, 0, 0, 0},
      {"img", false, {743, 10}, {743, 10}, 0, 1, 0, 0},
      {"img pressed, released on img1", false, {743, 10}, {759, 10}, 0, 0, 0, 0},
      {"img1", false, {759, 10}, {759, 10}, 0, 0, 1, 0},
      {"img1 with picOK shown", true, {759, 10}, {759, 10}, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSurface s;
    CountedActions ran;
    MainWindow w(s, ran.Actions());
    w.Create();
    w.Show();
    if (c.ok_shown) w.ShowPlayPicture();
    s.Press(c.down.x, c.down.y, c.up.x, c.up.y);
    EXPECT_EQ(ran.closes + ran.plays, 0) << "events run only inside the pump or the wait";
    w.Hooks().wait(0);
    EXPECT_EQ(s.drags, c.drags);
    EXPECT_EQ(s.minimised, c.minimised);
    EXPECT_EQ(ran.closes, c.closes);
    EXPECT_EQ(ran.plays, c.plays);
  }
}

TEST_F(MainWindowTest, TheSystemsCloseRunsTheCloseActionAndTheHandPointsAtJogar) {
  window.ShowPlayPicture();
  surface.queued.push_back([](SurfaceEvents& e) { e.MouseMove(380, 208); });
  window.Hooks().wait(0);
  EXPECT_EQ(surface.pointer, Pointer::Hand);
  surface.queued.push_back([](SurfaceEvents& e) { e.MouseMove(40, 150); });
  window.Hooks().wait(0);
  EXPECT_EQ(surface.pointer, Pointer::Arrow);

  surface.queued.push_back([](SurfaceEvents& e) { e.CloseRequested(); });
  EXPECT_EQ(counted.closes, 0);
  window.Hooks().wait(0);
  EXPECT_EQ(counted.closes, 1);
  EXPECT_EQ(counted.plays, 0);

  // Actions set later replace the first ones; empty ones do nothing.
  int replaced = 0;
  window.SetActions({.close = [&] { ++replaced; }, .play = {}});
  surface.queued.push_back([](SurfaceEvents& e) { e.CloseRequested(); });
  surface.Click(380, 208);
  window.Hooks().wait(0);
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(counted.closes, 1);
  EXPECT_EQ(counted.plays, 0);
}

// The keyboard: Enter is JOGAR once it shows and never before; Esc is the
// close picture once no update runs (JOGAR shown), never in the middle of one.
TEST_F(MainWindowTest, EnterPlaysOnceJogarShowsAndEscClosesOnlyWhenNoUpdateRuns) {
  auto press = [this](Key key) {
    surface.queued.push_back([key](SurfaceEvents& e) { e.KeyDown(key); });
    window.Hooks().wait(0);
  };
  press(Key::Enter);
  press(Key::Escape);
  EXPECT_EQ(counted.plays, 0) << "Enter started the game before JOGAR showed";
  EXPECT_EQ(counted.closes, 0) << "Esc closed the window while an update ran";

  window.ShowPlayPicture();
  press(Key::Enter);
  EXPECT_EQ(counted.plays, 1);
  EXPECT_EQ(counted.closes, 0);
  press(Key::Escape);
  EXPECT_EQ(counted.closes, 1);
  EXPECT_EQ(counted.plays, 1);
}

// The actions as the program gives them: the launcher's own procedures, each
// at the top level (starting the game ends the launcher too). What they raise
// (the end of the program) passes out of the window's wait.
TEST_F(MainWindowTest, TheProgramsActionsEndTheProgramAndStartTheGame) {
  test::WriteFile(dir / "TirvaloQLX.exe", "game");
  const WindowActions program{
      .close = [this] { core::RunTopLevel(rt, [this] { core::CloseLauncher(rt); }); },
      .play = [this] { core::RunTopLevel(rt, [this] { core::LaunchGame(rt, true, build::kLaunchToken); }); }};
  struct Case {
    const char* what;
    std::function<void(RecordingSurface&)> event;
    bool ends, starts_game;
  };
  const Case cases[] = {
      {"img1", [](RecordingSurface& s) { s.Click(759, 10); }, true, false},
      {"the system's close", [](RecordingSurface& s) { s.queued.push_back([](SurfaceEvents& e) { e.CloseRequested(); }); },
       true, false},
      {"picOK", [](RecordingSurface& s) { s.Click(380, 208); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSurface s;
    MainWindow w(s, program);
    w.Create();
    w.Show();
    w.ShowPlayPicture();
    test::WriteFile(dir / "tmpInfo.dat", "manifest");
    rt.started.clear();
    c.event(s);
    bool ended = false;
    try {
      w.Hooks().wait(0);
    } catch (const ProgramEnded& end) {
      ended = true;
      EXPECT_EQ(end.exit_code, 0);
    }
    EXPECT_EQ(ended, c.ends);
    EXPECT_EQ(rt.started.size(), c.starts_game ? 1u : 0u);
    EXPECT_EQ(test::Exists(dir / "tmpInfo.dat"), !c.ends) << "CloseLauncher removes the manifest copy";
  }
}

// The window's picture at each bar state is the component's own painting, set
// in one go or composed between writes, with the rest of the window untouched.
TEST_F(MainWindowTest, BarsShowTheComponentsOwnPainting) {
  struct Case {
    const char* what;
    std::int32_t max2;
    std::vector<std::int32_t> bar2, bar1;
  };
  const Case cases[] = {
      {"loaded", 255, {}, {}},
      {"1 %", 255, {}, {1}},
      {"37 %", 255, {}, {37}},
      {"50 %", 255, {}, {50}},
      {"99 %", 255, {}, {99}},
      {"100 %", 255, {}, {100}},
      {"150 clamps", 255, {}, {150}},
      {"a download's steps", 255, {}, {10, 20, 30, 77, 3}},
      {"1 of 2", 2, {1}, {}},
      {"2 of 2 at 64 %", 2, {2}, {64}},
      {"1 of 3, done", 3, {1}, {100}},
      {"128 of 255", 255, {128}, {12}},
  };
  const PixelBuffer loaded = window.Picture();
  for (const Case& c : cases) {
    for (const bool compose_between : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (compose_between ? ", composed between writes" : ""));
      RecordingSurface s;
      MainWindow w(s);
      w.Create();
      w.Show();
      w.SetUpdatesTotal(c.max2);
      for (std::int32_t v : c.bar2) {
        w.ShowUpdatesDone(v);
        if (compose_between) (void)w.Picture();
      }
      for (std::int32_t v : c.bar1) {
        w.ShowDownloadShare(v);
        if (compose_between) (void)w.Picture();
      }
      const PixelBuffer& picture = w.Picture();
      EXPECT_TRUE(Shows(picture, kBar2, ComponentAlone("ProgressBar2", c.max2, c.bar2)));
      EXPECT_TRUE(Shows(picture, kBar1, ComponentAlone("ProgressBar1", {}, c.bar1)));
      int elsewhere = 0;
      for (std::int32_t y = 0; y < picture.height(); ++y)
        for (std::int32_t x = 0; x < picture.width(); ++x)
          elsewhere += !kBar1.Contains(x, y) && !kBar2.Contains(x, y) && picture.at(x, y) != loaded.at(x, y);
      EXPECT_EQ(elsewhere, 0);
    }
  }
}

}  // namespace
}  // namespace qlx::ui
