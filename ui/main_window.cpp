#include "ui/main_window.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "gfx/font.h"
#include "gfx/picture.h"
#include "progressbar/xp_progressbar.h"
#include "ui/embedded.h"
#include "ui/form_description.h"
#include "ui/hosted_bar.h"

namespace qlx::ui {

namespace {

using Clock = std::chrono::steady_clock;
using qlx::gfx::PixelBuffer;
using qlx::gfx::Rect;

// The download pumps once per 1 KB chunk; handling window messages more often
// than this gains nothing a person can notice and would cost a round of
// socket polling per chunk. Pumps closer together than this return at once.
// Each real pump costs tens of microseconds (the toolkit asks the display
// server); at 4 ms it stays under 1 % of a download and far below the 16 ms
// between two presents.
constexpr auto kMinPumpInterval = std::chrono::milliseconds(4);

std::span<const std::uint8_t> EmbeddedBytes(const std::string& name) {
  const auto bytes = EmbeddedFile(name);
  if (bytes.empty()) Raise(ErrorKind::FileNotFound, "no embedded file " + name);
  return bytes;
}

// A stored colour code (system colour or 0x00BBGGRR) as a plain colour.
qlx::gfx::Colorref ColorOfCode(long long code) {
  return ResolveColor(static_cast<std::int32_t>(static_cast<std::uint32_t>(code)));
}

// Copies the part of `src` that lands inside `clip` when src's top-left
// corner is put at (x, y) of `dst`.
void CopyPixels(PixelBuffer& dst, const PixelBuffer& src, std::int32_t x, std::int32_t y, const Rect& clip) {
  const Rect at = Intersection(Intersection(clip, {x, y, x + src.width(), y + src.height()}),
                               {0, 0, dst.width(), dst.height()});
  if (at.empty()) return;
  for (std::int32_t row = at.top; row < at.bottom; ++row) {
    std::memcpy(dst.row(row) + at.left, src.row(row - y) + (at.left - x),
                static_cast<std::size_t>(at.width()) * sizeof(qlx::gfx::Pixel));
  }
}

enum class Kind { Label, Bar, PictureBox, Image, Transfer };

Kind KindOf(const ControlDescription& c) {
  if (c.kind == "Label") return Kind::Label;
  if (c.kind == "XP_ProgressBar") return Kind::Bar;
  if (c.kind == "PictureBox") return Kind::PictureBox;
  if (c.kind == "Image") return Kind::Image;
  if (c.kind == "InternetTransfer") return Kind::Transfer;
  Raise(ErrorKind::TypeMismatch, "stored window: unknown control kind " + c.kind);
}

enum class Align { Left = 0, Right = 1, Centre = 2 };

struct Control {
  std::string name;
  Kind kind = Kind::Label;
  Rect rect;
  bool visible = true;
  // Labels.
  std::string caption;
  Align alignment = Align::Left;
  bool opaque = false;
  qlx::gfx::Colorref fore = 0;
  qlx::gfx::Colorref back = 0;
  std::shared_ptr<const qlx::gfx::Font> font;  // null: the stock font
  // Pictures.
  std::shared_ptr<const PixelBuffer> picture;
  // Bars.
  std::unique_ptr<HostedBar> bar;
};

}  // namespace

struct MainWindow::Impl : SurfaceEvents {
  WindowSurface& surface;
  WindowActions actions;
  FormDescription form;
  std::vector<Control> controls;  // creation order = drawing order

  Control* lbl_atualizacao = nullptr;
  Control* lbl_arq = nullptr;
  Control* lbl_stats = nullptr;
  Control* pic_ok = nullptr;
  Control* img = nullptr;
  Control* img1 = nullptr;
  Control* bar1 = nullptr;
  Control* bar2 = nullptr;

  bool created = false;
  bool hand_over_ok = false;  // the stored Cursor: a pointing hand over picOK
  qlx::gfx::Colorref back_color = 0;
  PixelBuffer background;
  PixelBuffer icon;
  PixelBuffer canvas;  // the whole client area as composed
  Rect stale;          // part of canvas not composed since it changed
  Rect unpresented;    // part of canvas the screen does not show yet

  bool visible = false;
  bool in_event_loop = false;  // the program waits for the player: no update runs
  Clock::time_point last_present{};
  Clock::time_point last_pump{};
  Control* pressed = nullptr;
  Pointer pointer = Pointer::Arrow;

  Impl(WindowSurface& s, WindowActions a, std::string description)
      : surface(s), actions(std::move(a)), form(std::move(description)) {}

  // The bars paint into canvas: they go first.
  ~Impl() override { controls.clear(); }

  Control& Named(const char* name) {
    for (auto& c : controls)
      if (c.name == name) return c;
    Raise(ErrorKind::InvalidProcedureCall, std::string("stored window has no control ") + name);
  }

  void CreateControls() {
    for (const ControlDescription& d : form.controls()) {
      Control c;
      c.name = d.name;
      c.kind = KindOf(d);
      c.rect = d.PixelRect();
      c.visible = form.Number(d.name, "Visible", 1) != 0;
      switch (c.kind) {
        case Kind::Label: {
          c.caption = form.Setting(d.name, "Caption", "");
          c.alignment = static_cast<Align>(std::clamp<long long>(form.Number(d.name, "Alignment", 0), 0, 2));
          c.opaque = form.Number(d.name, "BackStyle", 1) != 0;
          // Default text colour: the system's button text (black); default font: the system's sans face.
          c.fore = ColorOfCode(form.Number(d.name, "ForeColor", 0x80000012));
          c.back = ColorOfCode(form.Number(d.name, "BackColor", 0x8000000F));
          qlx::gfx::FontSpec spec;
          spec.face = form.Setting(d.name, "FontName", spec.face);
          spec.size_points = form.Real(d.name, "FontSize", spec.size_points);
          spec.bold = form.Number(d.name, "FontBold", 0) != 0;
          c.font = qlx::gfx::OpenFont(spec);
          break;
        }
        case Kind::PictureBox:
        case Kind::Image: {
          if (auto picture = form.Setting(d.name, "Picture"))
            c.picture = std::make_shared<PixelBuffer>(qlx::gfx::DecodePicture(EmbeddedBytes(*picture)));
          break;
        }
        case Kind::Bar:
          // The bar paints into its place in canvas (hosted_bar.h), which
          // therefore holds the whole bar.
          if (Intersection(c.rect, Whole()) != c.rect)
            Raise(ErrorKind::InvalidProcedureCall, "stored window: " + d.name + " does not lie inside the window");
          c.bar = std::make_unique<HostedBar>(PixelBuffer::View(canvas, c.rect), [this, &d](std::string_view key) {
            return form.Property(d.name, key);
          });
          break;
        case Kind::Transfer:
          c.visible = false;  // the program builds the control (CorvelUpdaterSettings)
          break;
      }
      controls.push_back(std::move(c));
    }
    lbl_atualizacao = &Named("lblAtualização");
    lbl_arq = &Named("lblArq");
    lbl_stats = &Named("lblstats");
    pic_ok = &Named("picOK");
    img = &Named("img");
    img1 = &Named("img1");
    bar1 = &Named("ProgressBar1");
    bar2 = &Named("ProgressBar2");
  }

  void Create() {
    if (created) return;
    const std::string& f = form.name();
    canvas = PixelBuffer(form.ClientWidthPixels(), form.ClientHeightPixels());
    back_color = ColorOfCode(form.Number(f, "BackColor", 0x8000000F));
    if (auto name = form.Setting(f, "Picture")) background = qlx::gfx::DecodePicture(EmbeddedBytes(*name));
    if (auto name = form.Setting(f, "Icon"))
      icon = qlx::gfx::DecodePicture(EmbeddedBytes(*name), qlx::gfx::Alpha::Keep);
    hand_over_ok = form.Setting(f, "Cursor", "") == "hand";
    CreateControls();
    SurfaceSettings settings;
    settings.title = form.Setting(f, "Caption", "");
    settings.width = canvas.width();
    settings.height = canvas.height();
    settings.icon = icon.empty() ? nullptr : &icon;
    surface.Create(settings, *this);
    created = true;
    Changed(Whole());
  }

  Rect Whole() const { return {0, 0, canvas.width(), canvas.height()}; }

  // The topmost visible control under a point of the client area, or null.
  Control* ControlAt(std::int32_t x, std::int32_t y) {
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
      if (it->kind == Kind::Transfer || !it->visible) continue;
      if (it->rect.Contains(x, y)) return &*it;
    }
    return nullptr;
  }

  void Changed(const Rect& part) {
    const Rect inside = Intersection(part, Whole());
    stale = Union(stale, inside);
    unpresented = Union(unpresented, inside);
  }

  void SetCaption(Control& c, const std::string& text) {
    if (c.caption == text) return;
    c.caption = text;
    if (c.visible) Changed(c.rect);
  }

  void SetVisible(Control& c, bool v) {
    if (c.visible == v) return;
    c.visible = v;
    Changed(c.rect);
  }

  void SetBarValue(Control& c, std::int32_t value) {
    if (c.bar->SetValue(value) && c.visible) Changed(c.rect);
  }

  // ---- composing -------------------------------------------------------------

  void DrawLabel(Control& c, const Rect& area) {
    const Rect clip = Intersection(c.rect, area);
    if (clip.empty()) return;
    if (c.opaque) {
      const qlx::gfx::Pixel p = qlx::gfx::ToPixel(c.back);
      for (std::int32_t y = clip.top; y < clip.bottom; ++y) std::fill_n(canvas.row(y) + clip.left, clip.width(), p);
    }
    if (c.caption.empty()) return;
    const qlx::gfx::Font& font = c.font ? *c.font : qlx::gfx::StockFont();
    const std::int32_t w = font.Measure(c.caption).width;
    std::int32_t x = c.rect.left;
    if (c.alignment == Align::Right) x = c.rect.right - w;
    if (c.alignment == Align::Centre) x = c.rect.left + (c.rect.width() - w) / 2;
    font.Draw(canvas, x, c.rect.top, c.caption, c.fore, clip);
  }

  // Composes `part` of the window into canvas: the back colour, the background
  // picture, then every visible control in creation order. A bar paints its
  // whole place (its one copy, from its back buffer into canvas), so `part`
  // must hold the whole of every visible bar it touches (ComposeStale).
  void Compose(const Rect& part) {
    const Rect area = Intersection(part, Whole());
    if (area.empty()) return;
    const qlx::gfx::Pixel back = qlx::gfx::ToPixel(back_color);
    for (std::int32_t y = area.top; y < area.bottom; ++y) std::fill_n(canvas.row(y) + area.left, area.width(), back);
    if (!background.empty()) CopyPixels(canvas, background, 0, 0, area);
    for (Control& c : controls) {
      if (!c.visible || Intersection(c.rect, area).empty()) continue;
      switch (c.kind) {
        case Kind::Label: DrawLabel(c, area); break;
        case Kind::PictureBox:
        case Kind::Image:
          if (c.picture) CopyPixels(canvas, *c.picture, c.rect.left, c.rect.top, Intersection(c.rect, area));
          break;
        case Kind::Bar: c.bar->Paint(); break;
        case Kind::Transfer: break;
      }
    }
  }

  void ComposeStale() {
    if (stale.empty()) return;
    // Widened to the whole of each visible bar it touches: the parts that were
    // not stale come out as they were.
    Rect area = stale;
    for (bool widened = true; widened;) {
      widened = false;
      for (const Control& c : controls) {
        if (c.kind != Kind::Bar || !c.visible || Intersection(c.rect, area).empty()) continue;
        const Rect with = Union(area, c.rect);
        widened = widened || with != area;
        area = with;
      }
    }
    Compose(area);
    stale = {};
  }

  void Present(Clock::time_point now) {
    if (!created || !visible || unpresented.empty()) return;
    ComposeStale();
    const Rect part = unpresented;
    unpresented = {};
    last_present = now;
    surface.Present(canvas, part);
  }

  // Milliseconds until the next present is allowed; -1 when nothing waits.
  int MsUntilPresent(Clock::time_point now) const {
    if (unpresented.empty() || !visible) return -1;
    auto due = last_present + std::chrono::milliseconds(kPresentIntervalMs);
    if (now >= due) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
  }

  void PresentIfDue(Clock::time_point now) {
    if (MsUntilPresent(now) == 0) Present(now);
  }

  // ---- events ----------------------------------------------------------------

  // A copy runs, so an action may replace the window's actions.
  static void Run(std::function<void()> action) {
    if (action) action();
  }

  void Click(Control* c) {
    if (c == img) {
      surface.Minimise();
    } else if (c == img1) {
      Run(actions.close);
    } else if (c == pic_ok) {
      Run(actions.play);
    }
  }

  void MouseDown(std::int32_t x, std::int32_t y) override {
    pressed = ControlAt(x, y);
    // DragWindow: a press on the window's own surface moves the window, as on a title bar.
    if (pressed == nullptr) surface.StartCaptionDrag();
  }

  void MouseUp(std::int32_t x, std::int32_t y) override {
    Control* was = pressed;
    pressed = nullptr;
    Control* c = ControlAt(x, y);
    if (c != nullptr && c == was) Click(c);
  }

  void MouseMove(std::int32_t x, std::int32_t y) override {
    if (!hand_over_ok) return;
    const Pointer want = ControlAt(x, y) == pic_ok ? Pointer::Hand : Pointer::Arrow;
    if (want == pointer) return;
    pointer = want;
    surface.SetPointer(want);
  }

  // The system's close (e.g. Alt+F4) does what the close picture does.
  void CloseRequested() override { Run(actions.close); }

  // Enter is JOGAR once it shows; Esc the close picture, once no update runs
  // (an Esc meant for something else must not cut an update short).
  void KeyDown(Key key) override {
    const bool jogar = pic_ok != nullptr && pic_ok->visible;
    if (key == Key::Enter && jogar) Run(actions.play);
    if (key == Key::Escape && (jogar || in_event_loop)) Run(actions.close);
  }

  void Exposed() override { unpresented = Union(unpresented, Whole()); }

  // ---- pumping ---------------------------------------------------------------

  void Pump(bool force) {
    const auto now = Clock::now();
    if (!force && now - last_pump < kMinPumpInterval) return;
    last_pump = now;
    surface.Pump();
    PresentIfDue(Clock::now());
  }

  void Wait(int max_wait_ms) {
    int ms = max_wait_ms;
    const int until_present = MsUntilPresent(Clock::now());
    if (until_present >= 0) ms = ms < 0 ? until_present : std::min(ms, until_present);
    surface.Wait(ms);
    Pump(true);
  }

  void ShowMessage(const std::string& text, MsgIcon icon_kind, const std::string& title) {
    // The box may run for long: let the window show its latest state under it.
    if (visible) Present(Clock::now());
    surface.MessageBox(text, icon_kind, title);
  }
};

MainWindow::MainWindow(WindowSurface& surface, WindowActions actions) {
  const auto bytes = EmbeddedBytes("main_window.form");
  impl_ = std::make_unique<Impl>(surface, std::move(actions),
                                 std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

MainWindow::~MainWindow() = default;

void MainWindow::SetActions(WindowActions actions) { impl_->actions = std::move(actions); }

WindowHooks MainWindow::Hooks() {
  WindowHooks hooks;
  hooks.show_message = [this](const std::string& text, MsgIcon icon, const std::string& title) {
    impl_->ShowMessage(text, icon, title);
  };
  hooks.pump = [this] { impl_->Pump(false); };
  hooks.wait = [this](int ms) { impl_->Wait(ms); };
  return hooks;
}

HttpSettings MainWindow::CorvelUpdaterSettings() const {
  const FormDescription& form = impl_->form;
  HttpSettings settings;
  settings.remote_port = static_cast<int>(form.Number("CorvelUpdater", "RemotePort", 80));
  settings.request_timeout = std::chrono::seconds(form.Number("CorvelUpdater", "RequestTimeout", 60));
  return settings;
}

void MainWindow::Create() { impl_->Create(); }

void MainWindow::RunEventLoop() {
  impl_->in_event_loop = true;
  for (;;) impl_->Wait(-1);
}

const gfx::PixelBuffer& MainWindow::Picture() {
  impl_->ComposeStale();
  return impl_->canvas;
}

void MainWindow::Show() {
  if (impl_->visible || !impl_->created) return;
  impl_->surface.Show();
  impl_->visible = true;
  impl_->Changed(impl_->Whole());
  impl_->Present(Clock::now());
}

std::optional<core::WindowPlace> MainWindow::Place() {
  if (!impl_->visible) return std::nullopt;
  return impl_->surface.Place();
}

void MainWindow::ShowAt(const core::WindowPlace& place) {
  if (impl_->visible || !impl_->created) return;
  impl_->surface.ShowAt(place);
  impl_->visible = true;
  impl_->Changed(impl_->Whole());
  impl_->Present(Clock::now());
}

void MainWindow::ShowStatus(const std::string& text) { impl_->SetCaption(*impl_->lbl_atualizacao, text); }
void MainWindow::ShowFileCount(const std::string& text) { impl_->SetCaption(*impl_->lbl_stats, text); }
void MainWindow::HideFileCount() { impl_->SetVisible(*impl_->lbl_stats, false); }
void MainWindow::ShowCurrentArchive(const std::string& text) { impl_->SetCaption(*impl_->lbl_arq, text); }

void MainWindow::CenterCurrentArchive() {
  Control& c = *impl_->lbl_arq;
  if (c.alignment == Align::Centre) return;
  c.alignment = Align::Centre;
  if (c.visible) impl_->Changed(c.rect);
}

// Max alone does not change the picture (the bar redraws at its next Value).
void MainWindow::SetUpdatesTotal(std::int32_t max) { impl_->bar2->bar->SetMax(max); }

void MainWindow::ShowUpdatesDone(std::int32_t value) { impl_->SetBarValue(*impl_->bar2, value); }
void MainWindow::ShowDownloadShare(std::int32_t value) { impl_->SetBarValue(*impl_->bar1, value); }

void MainWindow::ShowPlayPicture() { impl_->SetVisible(*impl_->pic_ok, true); }

}  // namespace qlx::ui
