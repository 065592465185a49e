// The bar's model: Value conversions, the property members' effects, colour
// resolution, surface binding and the property set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/color.h"
#include "platform/failure.h"
#include "progressbar/xp_progressbar.h"

namespace qlx {
namespace {

// The two Value writes: with the redraw, and stored for a host that paints when
// it composes. They store and read the same.
struct ValueWrite {
  const char* name;
  // Each Value test calls this through (f.bar.*w.write)(v), so every case runs once with each
  // entry of kValueWrites, and both must leave the same Percent() and Value().
  void (XP_ProgressBar::*write)(std::int32_t);
  // Whether a write is expected to raise PaintCount(). WorkedExamples checks this only when the
  // stored percentage moves off the fixture's starting 0.
  bool redraws;
};
constexpr ValueWrite kValueWrites[] = {{"SetValue", &XP_ProgressBar::SetValue, true},
                                       {"StoreValue", &XP_ProgressBar::StoreValue, false}};

struct BarFixture {
  // Initialize runs before ClearChanged, so any notifications raised while initialising are
  // dropped. host.changed() then holds only what the test itself caused.
  explicit BarFixture(std::int32_t w = 521, std::int32_t h = 13) : host(w, h), bar(host) {
    bar.Initialize();
    host.ClearChanged();
  }
  // Members are constructed in declaration order, so host exists before bar is given a reference
  // to it in the initialiser list; swapping these two lines would hand bar an unconstructed host.
  MemoryControlHost host;
  XP_ProgressBar bar;
};

// One step of a Value script: optional Max/Min, the write, then what is stored
// and what a read returns.
struct ValueCase {
  const char* name;
  std::int32_t max, min;
  std::vector<std::int32_t> writes;
  // percent is what Percent() reports as stored, and read is what Value() gives back. They differ
  // whenever Max is not 100, e.g. Max 3 and write 2 give 200/3 = 66.7, stored as 67, read back as
  // 67 * 3 / 100 = 2.01, returned as 2.
  std::int32_t percent, read;
};

// Two of the cases pin down rounding. Max 200 with a write of 1 gives 100/200 = 0.5, which goes to
// the even 0, so nothing is stored. Max 3 with a write of 4 is clamped to 100 % and reads back as
// 3.
TEST(XpProgressBarValue, WorkedExamples) {
  const ValueCase cases[] = {
      {"57 of 100", 100, 0, {57}, 57, 57},
      {"120 clamps to 100", 100, 0, {120}, 100, 100},
      {"negative stays", 100, 0, {-5}, -5, -5},
      {"Max 3: 1", 3, 0, {1}, 33, 1},
      {"Max 3: 2", 3, 0, {2}, 67, 2},
      {"Max 3: 3", 3, 0, {3}, 100, 3},
      {"Max 3: 4 clamps", 3, 0, {4}, 100, 3},
      {"Max 200: half goes to even", 200, 0, {1}, 0, 0},
      {"Min 10 adds points", 100, 10, {50}, 60, 6},
      {"zero with Max 0 is not written", 100, 0, {0}, 0, 0},
  };
  for (const ValueWrite& w : kValueWrites) {
    for (const ValueCase& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ": " + c.name);
      BarFixture f;
      f.bar.SetMax(c.max);
      f.bar.SetMin(c.min);
      const auto paints = f.bar.PaintCount();
      for (std::int32_t v : c.writes) (f.bar.*w.write)(v);
      EXPECT_EQ(f.bar.Percent(), c.percent);
      EXPECT_EQ(f.bar.Value(), c.read);
      // A paint is expected only from the redrawing write, and only when the percentage changes. A
      // write that leaves 0 in place repaints nothing.
      EXPECT_EQ(f.bar.PaintCount() > paints, w.redraws && c.percent != 0);
    }
  }
}

// Trace with Max 150. Writing 1 stores 0.67, rounded to 1 %, and reads back 1.5, rounded to even
// 2. Writing 4 stores 2.67, rounded to 3 %, and reads back 4.5, rounded to 4. Writing 5 stores
// 3.33, rounded to 3 %, and also reads back 4, so Value()+1 stops moving.
TEST(XpProgressBarValue, ReadPlusOneStallsAboveMax100) {
  BarFixture f;
  f.bar.SetMax(150);
  std::vector<std::int32_t> reads, percents;
  for (int i = 0; i < 5; ++i) {
    f.bar.SetValue(f.bar.Value() + 1);
    reads.push_back(f.bar.Value());
    percents.push_back(f.bar.Percent());
  }
  EXPECT_EQ(reads, (std::vector<std::int32_t>{2, 3, 4, 4, 4}));
  EXPECT_EQ(percents, (std::vector<std::int32_t>{1, 2, 3, 3, 3}));

  BarFixture g;
  g.bar.SetMax(200);
  for (int i = 0; i < 3; ++i) g.bar.SetValue(g.bar.Value() + 1);
  // With Max 200 each +1 from 0 gives 0.5 %, rounded to 0, so the value never leaves 0.
  EXPECT_EQ(g.bar.Value(), 0);
}

// Each case fails inside the conversion. 10 * 100 / 0 divides by zero, 0 / 0 reports Overflow, and
// 21474837 * 100 = 2147483700 is above the 32-bit maximum.
TEST(XpProgressBarValue, FailuresStoreNothingAndDoNotRedraw) {
  struct Case {
    const char* name;
    std::int32_t max, value;
    ErrorKind kind;
  } cases[] = {
      {"Max 0", 0, 10, ErrorKind::DivisionByZero},
      {"0 / 0", 0, 0, ErrorKind::Overflow},
      {"Value * 100 leaves Long", 100, 21474837, ErrorKind::Overflow},
      {"result leaves Long", 1, -21474836, ErrorKind::Overflow},  // with Min -100 below
  };
  for (const ValueWrite& w : kValueWrites) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ": " + c.name);
      BarFixture f;
      f.bar.SetValue(40);
      const auto paints = f.bar.PaintCount();
      // A copy of the pixels, compared after the failure with SamePixels.
      const qlx::gfx::PixelBuffer before = f.host.surface();
      f.bar.SetMax(c.max);
      if (c.max == 1) f.bar.SetMin(-100);  // -2147483600 - 100 leaves Long
      try {
        (f.bar.*w.write)(c.value);
        ADD_FAILURE() << "no failure";
      } catch (const Failure& e) {
        EXPECT_EQ(e.kind(), c.kind);
      }
      EXPECT_EQ(f.bar.Percent(), 40);
      EXPECT_EQ(f.bar.PaintCount(), paints);
      EXPECT_TRUE(f.host.surface().SamePixels(before));
    }
  }
}

// Percent is stored, and the read scales it back by Max. A value that fitted when written can
// therefore fail only on the later read, after Max has changed.
TEST(XpProgressBarValue, ReadOverflowFails) {
  BarFixture f;
  f.bar.SetMax(1);
  f.bar.SetValue(-21474836);  // -2147483600 per cent: below 0 nothing clamps it
  EXPECT_EQ(f.bar.Value(), -21474836);
  f.bar.SetMax(200);  // the read would be -4294967200
  try {
    (void)f.bar.Value();
    ADD_FAILURE() << "no failure";
  } catch (const Failure& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Overflow);
  }
}

TEST(XpProgressBarMembers, NotificationsAndRedraws) {
  struct Case {
    const char* name;
    void (*write)(XP_ProgressBar&);
    const char* notifies;  // null: no notification
    bool redraws;
  } cases[] = {
      {"BrushStyle", [](XP_ProgressBar& b) { b.SetBrushStyle(2); }, "BrushStyle", false},
      {"Color", [](XP_ProgressBar& b) { b.SetColor(0x00FF00); }, nullptr, true},
      {"Min", [](XP_ProgressBar& b) { b.SetMin(5); }, "Min", false},
      {"Max", [](XP_ProgressBar& b) { b.SetMax(5); }, "Max", false},
      {"Orientation", [](XP_ProgressBar& b) { b.SetOrientation(1); }, "Orientation", true},
      {"Scrolling", [](XP_ProgressBar& b) { b.SetScrolling(3); }, "Scrolling", true},
      {"ShowText", [](XP_ProgressBar& b) { b.SetShowText(true); }, "ShowText", true},
      {"Value", [](XP_ProgressBar& b) { b.SetValue(30); }, nullptr, true},
      {"Image", [](XP_ProgressBar& b) { b.SetImage(std::make_shared<StdPicture>()); }, "Image", true},
      {"Font", [](XP_ProgressBar& b) { b.SetFont(std::make_shared<StdFont>()); }, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarFixture f;
    const auto paints = f.bar.PaintCount();
    const std::int32_t percent = f.bar.Percent();
    c.write(f.bar);
    // A notifying member must raise exactly one notification, named after itself.
    if (c.notifies) {
      EXPECT_EQ(f.host.changed(), std::vector<std::string>{c.notifies});
    } else {
      EXPECT_TRUE(f.host.changed().empty());
    }
    EXPECT_EQ(f.bar.PaintCount() > paints, c.redraws);
    // Min and Max leave the stored percentage as it was; they change only later conversions.
    if (std::string(c.name) == "Min" || std::string(c.name) == "Max") {
      EXPECT_EQ(f.bar.Percent(), percent);
    }
  }
}

TEST(XpProgressBarColor, SystemColoursResolveAtWrite) {
  BarFixture f;
  // Initialize resolves the highlight colour.
  EXPECT_EQ(static_cast<qlx::gfx::Colorref>(f.bar.Color()), qlx::gfx::GetSysColor(qlx::gfx::kColorHighlight));
  // The high bit marks a system colour index. It is resolved when written, so Color() returns the
  // RGB value, not the index.
  f.bar.SetColor(static_cast<std::int32_t>(0x80000000u | qlx::gfx::kColorBtnShadow));
  EXPECT_EQ(f.bar.Color(), static_cast<std::int32_t>(qlx::gfx::Rgb(128, 128, 128)));
  f.bar.SetColor(static_cast<std::int32_t>(qlx::gfx::Rgb(0, 0, 192)));
  EXPECT_EQ(f.bar.Color(), static_cast<std::int32_t>(qlx::gfx::Rgb(0, 0, 192)));
  // An index that names no system colour reads as what GetSysColor gives: black.
  f.bar.SetColor(static_cast<std::int32_t>(0x80000000u | 999));
  EXPECT_EQ(f.bar.Color(), 0);
}

// The bounds checked below: lightening by 0 keeps the colour and by 255 gives white; a blend
// weight of 255 gives the first colour and 0 gives the second.
TEST(XpProgressBarColor, LightenAndBlend) {
  EXPECT_EQ(LightenColor(static_cast<std::int32_t>(qlx::gfx::Rgb(0, 0, 192)), 100),
            static_cast<std::int32_t>(qlx::gfx::Rgb(100, 100, 216)));
  EXPECT_EQ(BlendColors(static_cast<std::int32_t>(qlx::gfx::Rgb(0, 0, 192)), 0, 200),
            static_cast<std::int32_t>(qlx::gfx::Rgb(0, 0, 151)));
  EXPECT_EQ(LightenColor(0x123456, 0), 0x123456);
  EXPECT_EQ(LightenColor(0x123456, 255), 0xFFFFFF);
  EXPECT_EQ(BlendColors(0x123456, 0, 255), 0x123456);
  EXPECT_EQ(BlendColors(0x123456, 0xABCDEF, 0), 0xABCDEF);
}

TEST(XpProgressBarSurface, HdcWriteBindsTheBuffer) {
  BarFixture f(200, 13);
  EXPECT_TRUE(f.bar.Buffered());
  EXPECT_NE(f.bar.hdc(), f.host.hDC());
  qlx::gfx::Painter other;
  f.bar.SetHdc(&other);  // the argument is not stored
  EXPECT_NE(f.bar.hdc(), &other);
  // The buffer matches the control's size exactly.
  EXPECT_EQ(f.bar.BufferSize(), (qlx::gfx::Size{200, 13}));

  // A control of no size gets no buffer: drawing goes to its own DC.
  MemoryControlHost empty(0, 0);
  XP_ProgressBar bar(empty);
  bar.Initialize();
  EXPECT_FALSE(bar.Buffered());
  EXPECT_EQ(bar.hdc(), empty.hDC());
}

TEST(XpProgressBarSurface, BufferGrowsButNeverShrinks) {
  BarFixture f(200, 13);
  f.host.SetSize(300, 20);
  f.bar.Resize();
  EXPECT_EQ(f.bar.BufferSize(), (qlx::gfx::Size{300, 20}));
  // A mark outside the 200 x 13 control survives shrinking: the buffer is kept.
  f.bar.hdc()->SetPixel(299, 19, qlx::gfx::Rgb(1, 2, 3));
  f.host.SetSize(200, 13);
  f.bar.Resize();
  EXPECT_EQ(f.bar.BufferSize(), (qlx::gfx::Size{300, 20}));
  ASSERT_NE(f.bar.BackBuffer(), nullptr);
  EXPECT_EQ(f.bar.BackBuffer()->ColorAt(299, 19), qlx::gfx::Rgb(1, 2, 3));
  // The copy takes only the control's top-left 200 x 13 pixels.
  f.bar.SetValue(100);
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 200; ++x) ASSERT_EQ(f.host.surface().at(x, y), f.bar.BackBuffer()->at(x, y));
  }
  // A size within the buffer's 300 x 20 in both directions keeps the buffer and the mark.
  f.host.SetSize(300, 13);  // not larger than the buffer in either direction
  f.bar.Resize();
  EXPECT_EQ(f.bar.BackBuffer()->ColorAt(299, 19), qlx::gfx::Rgb(1, 2, 3));
  // Growing in one direction re-creates the buffer at exactly the control's size, so the height
  // drops from 20 to 13.
  f.host.SetSize(301, 13);
  f.bar.Resize();
  EXPECT_EQ(f.bar.BufferSize(), (qlx::gfx::Size{301, 13}));
  // Terminate releases the buffer and reports a size of 0 x 0.
  f.bar.Terminate();
  EXPECT_EQ(f.bar.BufferSize(), (qlx::gfx::Size{0, 0}));
  EXPECT_EQ(f.bar.BackBuffer(), nullptr);
}

// A host that claims a size no back buffer can be made for.
class HugeHost : public MemoryControlHost {
 public:
  HugeHost() : MemoryControlHost(60, 13) {}
  // Reports 60 x 13 until grown is set, then 100000 in both directions, which is too large for a
  // back buffer to be made.
  double ScaleWidth() const override { return grown ? 100000.0 : 60.0; }
  double ScaleHeight() const override { return grown ? 100000.0 : 13.0; }
  bool grown = false;
};

TEST(XpProgressBarSurface, WithoutABufferTheBarDrawsOnItsOwnDc) {
  HugeHost host;
  XP_ProgressBar bar(host);
  bar.Initialize();
  ASSERT_TRUE(bar.Buffered());
  host.grown = true;
  bar.Resize();  // re-creating the buffer fails: the old one is gone too
  EXPECT_EQ(bar.BackBuffer(), nullptr);
  EXPECT_EQ(bar.hdc(), host.hDC());
  EXPECT_TRUE(bar.Buffered());  // never set back
  host.surface().Fill(0);
  // The frame lands on the control's own surface, which was filled with black just before, so
  // these pixels can only come from this paint.
  bar.SetValue(50);  // drawn straight onto the control
  EXPECT_EQ(host.surface().ColorAt(0, 0), qlx::gfx::Rgb(255, 255, 255));  // frame corner
  EXPECT_EQ(host.surface().ColorAt(30, 0), qlx::gfx::Rgb(104, 104, 104));
}

TEST(XpProgressBarPersistence, DefaultsWriteOnlyFontAndColor) {
  BarFixture f;
  // An empty bag applies every default, so the save below holds only what differs from them.
  f.bar.ReadProperties(PropertyBag{});
  PropertyBag saved;
  f.bar.WriteProperties(saved);
  std::vector<std::string> names;
  for (const auto& e : saved.entries()) names.push_back(e.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Font", "Color"}));
  EXPECT_EQ(std::get<std::int32_t>(saved.ReadProperty("Color", {})),
            static_cast<std::int32_t>(qlx::gfx::GetSysColor(qlx::gfx::kColorHighlight)));
}

TEST(XpProgressBarPersistence, LoadAppliesDefaultsAndScalesValue) {
  BarFixture never_loaded;
  // Initialize alone leaves BrushStyle at 0; the 4 below comes from the load's default.
  EXPECT_EQ(never_loaded.bar.BrushStyle(), 0);

  BarFixture f;
  PropertyBag only_color;
  only_color.Set("Color", static_cast<std::int32_t>(qlx::gfx::Rgb(0, 128, 0)));
  f.bar.ReadProperties(only_color);
  EXPECT_EQ(f.bar.BrushStyle(), 4);
  EXPECT_EQ(f.bar.Max(), 100);
  EXPECT_EQ(f.bar.Min(), 0);
  EXPECT_EQ(f.bar.Value(), 0);
  EXPECT_FALSE(f.bar.ShowText());
  EXPECT_EQ(f.bar.Orientation(), 0);
  EXPECT_EQ(f.bar.Scrolling(), 0);
  EXPECT_EQ(f.bar.Image(), nullptr);
  EXPECT_EQ(f.bar.Color(), static_cast<std::int32_t>(qlx::gfx::Rgb(0, 128, 0)));

  BarFixture g;
  PropertyBag scaled;
  scaled.Set("Value", std::int32_t{50});
  scaled.Set("Max", std::int32_t{200});
  g.bar.ReadProperties(scaled);
  // 50 * 100 / 200 = 25, so Max is applied before Value even though Value was put into the bag
  // first.
  EXPECT_EQ(g.bar.Percent(), 25);
}

TEST(XpProgressBarPersistence, SaveThenLoadRoundTrips) {
  BarFixture f;
  auto picture = std::make_shared<StdPicture>(std::make_shared<qlx::gfx::PixelBuffer>(4, 4));
  f.bar.ReadProperties(PropertyBag{});
  f.bar.SetBrushStyle(2);
  f.bar.SetColor(static_cast<std::int32_t>(qlx::gfx::Rgb(0, 0, 192)));
  f.bar.SetImage(picture);
  f.bar.SetScrolling(kHatch);
  f.bar.SetOrientation(kVertical);
  f.bar.SetShowText(true);
  f.bar.SetValue(77);
  PropertyBag saved;
  f.bar.WriteProperties(saved);

  BarFixture g;
  g.bar.ReadProperties(saved);
  EXPECT_EQ(g.bar.BrushStyle(), 2);
  EXPECT_EQ(g.bar.Color(), static_cast<std::int32_t>(qlx::gfx::Rgb(0, 0, 192)));
  // The same shared picture object comes back, not a copy of its pixels.
  EXPECT_EQ(g.bar.Image(), picture);
  EXPECT_EQ(g.bar.Scrolling(), kHatch);
  EXPECT_EQ(g.bar.Orientation(), kVertical);
  EXPECT_TRUE(g.bar.ShowText());
  EXPECT_EQ(g.bar.Percent(), 77);
}

TEST(XpProgressBarPersistence, StoredTextsConvertOrFail) {
  BarFixture f;
  PropertyBag texts;
  // The "&H" hex text with the high bit set is read as a system colour index and resolved like a
  // numeric write.
  texts.Set("Color", std::string("&H8000000D"));
  // The surrounding blanks are tolerated: the text loads as 255.
  texts.Set("Max", std::string(" 255 "));
  texts.Set("ShowText", std::string("True"));
  texts.Set("Value", std::string("2.5"));  // rounds to 2 -> 2 * 100 / 255 -> 1 %
  f.bar.ReadProperties(texts);
  EXPECT_EQ(static_cast<qlx::gfx::Colorref>(f.bar.Color()), qlx::gfx::GetSysColor(qlx::gfx::kColorHighlight));
  EXPECT_EQ(f.bar.Max(), 255);
  EXPECT_TRUE(f.bar.ShowText());
  EXPECT_EQ(f.bar.Percent(), 1);

  // A value that is no number ends the load; what came before it stays applied.
  BarFixture g;
  PropertyBag bad;
  bad.Set("Max", std::int32_t{50});
  // Max comes first in the bag and loads; the text that names no number then throws TypeMismatch,
  // so Orientation keeps its 0 and nothing after it is read.
  bad.Set("Orientation", std::string("sideways"));
  try {
    g.bar.ReadProperties(bad);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& e) {
    EXPECT_EQ(e.kind(), ErrorKind::TypeMismatch);
  }
  EXPECT_EQ(g.bar.Max(), 50);
  EXPECT_EQ(g.bar.Orientation(), 0);
}

}  // namespace
}  // namespace qlx
