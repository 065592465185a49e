#include "ui/main_window.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "ui/embedded.h"
#include "ui/fonts.h"
#include "ui/hosted_bar.h"
#include "platform/http_transfer.h"
#include "core/launcher.h"
#include "core/update_run.h"
#include "progressbar/xp_progressbar.h"

namespace qlx::ui {

namespace {

using Clock = std::chrono::steady_clock;

// The download pumps once per 1 KB chunk; handling window messages more often
// than this gains nothing a person can notice and would cost a round of
// socket polling per chunk. Pumps closer together than this return at once.
constexpr auto kMinPumpInterval = std::chrono::milliseconds(1);

struct SurfaceCloser {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceCloser>;

[[noreturn]] void RaiseSdl(const std::string& what) {
  Raise(ErrorKind::LibraryMissing, what + ": " + SDL_GetError());
}

SurfacePtr LoadPicture(const std::string& name) {
  const auto bytes = EmbeddedFile(name);
  if (bytes.empty()) Raise(ErrorKind::FileNotFound, "no embedded picture " + name);
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (rw == nullptr) RaiseSdl("picture " + name);
  SDL_Surface* loaded = IMG_Load_RW(rw, 1);
  if (loaded == nullptr) Raise(ErrorKind::PathFileAccess, "picture " + name + ": " + IMG_GetError());
  return SurfacePtr(loaded);
}

// A stored colour code (system colour or 0x00BBGGRR) as SDL's colour.
SDL_Color ColorOfCode(long long code) {
  const qlx::gfx::Colorref rgb = ResolveColor(static_cast<std::int32_t>(static_cast<std::uint32_t>(code)));
  return SDL_Color{static_cast<Uint8>(rgb & 0xFF), static_cast<Uint8>((rgb >> 8) & 0xFF),
                   static_cast<Uint8>((rgb >> 16) & 0xFF), 255};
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
  SDL_Color fore{0, 0, 0, 255};
  SDL_Color back{255, 255, 255, 255};
  TTF_Font* font = nullptr;  // owned by Impl::fonts
  SurfacePtr text;           // the caption as rendered; null when empty or stale
  bool text_stale = true;
  // Pictures.
  SurfacePtr picture;
  // Bars.
  std::unique_ptr<HostedBar> bar;
};

}  // namespace

struct MainWindow::Impl {
  FormDescription form;
  std::vector<Control> controls;  // creation order = drawing order
  std::map<std::string, FontPtr> fonts;

  Control* lbl_atualizacao = nullptr;
  Control* lbl_arq = nullptr;
  Control* lbl_stats = nullptr;
  Control* pic_ok = nullptr;
  Control* img = nullptr;
  Control* img1 = nullptr;
  Control* bar1 = nullptr;
  Control* bar2 = nullptr;

  bool sdl_up = false;
  SDL_Window* window = nullptr;
  SDL_Cursor* hand = nullptr;
  SDL_Cursor* arrow = nullptr;
  SurfacePtr background;
  SurfacePtr icon;
  SDL_Color back_color{0, 0, 0, 255};
  int client_w = 0, client_h = 0;

  bool visible = false;
  bool dirty = true;
  Clock::time_point last_present{};
  Clock::time_point last_pump{};
  Control* pressed = nullptr;

  explicit Impl(std::string description) : form(std::move(description)) {}

  ~Impl() {
    controls.clear();
    fonts.clear();
    if (hand != nullptr) SDL_FreeCursor(hand);
    if (arrow != nullptr) SDL_FreeCursor(arrow);
    if (window != nullptr) SDL_DestroyWindow(window);
    if (sdl_up) {
      TTF_Quit();
      IMG_Quit();
      SDL_Quit();
    }
  }

  Control& Named(const char* name) {
    for (auto& c : controls)
      if (c.name == name) return c;
    Raise(ErrorKind::InvalidProcedureCall, std::string("stored window has no control ") + name);
  }

  void StartSdl() {
    if (sdl_up) return;
    // The launcher ends through CloseLauncher or a signal's default action,
    // never through an SDL quit event made from a signal.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A click on the window while another one has the focus still counts.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The window's surface is plain memory shown by the X server (no OpenGL):
    // loading a GL driver would cost tens of megabytes and buy nothing here.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) RaiseSdl("cannot open the display");
    sdl_up = true;
    if (TTF_Init() != 0) RaiseSdl("cannot start the font engine");
    IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG);
  }

  TTF_Font* Font(const std::string& family, double points, bool bold) {
    const std::string key = family + "/" + std::to_string(points) + (bold ? "/b" : "");
    auto it = fonts.find(key);
    if (it == fonts.end()) it = fonts.emplace(key, OpenFont(family, points, bold)).first;
    return it->second.get();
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
          c.font = Font(form.Setting(d.name, "FontName", "sans-serif"), form.Real(d.name, "FontSize", 8.25),
                        form.Number(d.name, "FontBold", 0) != 0);
          break;
        }
        case Kind::PictureBox:
        case Kind::Image: {
          auto picture = form.Setting(d.name, "Picture");
          if (picture) c.picture = LoadPicture(*picture);
          break;
        }
        case Kind::Bar:
          c.bar = std::make_unique<HostedBar>(c.rect.w, c.rect.h, [this, &d](std::string_view key) {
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
    StartSdl();
    const std::string& f = form.name();
    client_w = form.ClientWidthPixels();
    client_h = form.ClientHeightPixels();
    back_color = ColorOfCode(form.Number(f, "BackColor", 0x8000000F));
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (form.Number(f, "BorderStyle", 2) == 0) flags |= SDL_WINDOW_BORDERLESS;
    window = SDL_CreateWindow(form.Setting(f, "Caption", "").c_str(), SDL_WINDOWPOS_CENTERED,
                              SDL_WINDOWPOS_CENTERED, client_w, client_h, flags);
    if (window == nullptr) RaiseSdl("cannot create the window");
    if (auto name = form.Setting(f, "Picture")) background = LoadPicture(*name);
    if (auto name = form.Setting(f, "Icon")) {
      icon = LoadPicture(*name);
      SDL_SetWindowIcon(window, icon.get());
    }
    if (form.Setting(f, "Cursor", "") == "hand") {
      hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
      arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    }
    CreateControls();
    // The window manager moves the window when the button goes down on its
    // own surface, as on a title bar; over a control the press is the control's.
    // A video driver without hit testing leaves the window where it is; it
    // still works otherwise.
    if (SDL_SetWindowHitTest(window, &Impl::HitTest, this) != 0)
      std::fprintf(stderr, "the window cannot be dragged here: %s\n", SDL_GetError());
    dirty = true;
  }

  // The topmost visible control under a point of the client area, or null.
  Control* ControlAt(int x, int y) {
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
      if (it->kind == Kind::Transfer || !it->visible) continue;
      if (it->rect.Contains(x, y)) return &*it;
    }
    return nullptr;
  }

  static SDL_HitTestResult HitTest(SDL_Window*, const SDL_Point* p, void* data) {
    auto* self = static_cast<Impl*>(data);
    return self->ControlAt(p->x, p->y) != nullptr ? SDL_HITTEST_NORMAL : SDL_HITTEST_DRAGGABLE;
  }

  void Changed() { dirty = true; }

  void SetCaption(Control& c, const std::string& text) {
    if (c.caption == text) return;
    c.caption = text;
    c.text_stale = true;
    Changed();
  }

  void SetVisible(Control& c, bool v) {
    if (c.visible == v) return;
    c.visible = v;
    Changed();
  }

  void BarChanged(Control& c) {
    if (c.bar->TakeRedrawn()) Changed();
  }

  // ---- painting -------------------------------------------------------------

  void DrawLabel(SDL_Surface* dst, Control& c) {
    SDL_Rect r{c.rect.x, c.rect.y, c.rect.w, c.rect.h};
    SDL_SetClipRect(dst, &r);
    if (c.opaque) SDL_FillRect(dst, &r, SDL_MapRGB(dst->format, c.back.r, c.back.g, c.back.b));
    if (c.text_stale) {
      c.text.reset(c.caption.empty() ? nullptr : TTF_RenderUTF8_Blended(c.font, c.caption.c_str(), c.fore));
      c.text_stale = false;
    }
    if (c.text) {
      int x = c.rect.x;
      if (c.alignment == Align::Right) x = c.rect.x + c.rect.w - c.text->w;
      if (c.alignment == Align::Centre) x = c.rect.x + (c.rect.w - c.text->w) / 2;
      SDL_Rect at{x, c.rect.y, c.text->w, c.text->h};
      SDL_BlitSurface(c.text.get(), nullptr, dst, &at);
    }
    SDL_SetClipRect(dst, nullptr);
  }

  void DrawPicture(SDL_Surface* dst, Control& c) {
    if (!c.picture) return;
    SDL_Rect src{0, 0, std::min(c.rect.w, c.picture->w), std::min(c.rect.h, c.picture->h)};
    SDL_Rect at{c.rect.x, c.rect.y, src.w, src.h};
    SDL_BlitSurface(c.picture.get(), &src, dst, &at);
  }

  void Compose(SDL_Surface* dst) {
    SDL_FillRect(dst, nullptr, SDL_MapRGB(dst->format, back_color.r, back_color.g, back_color.b));
    if (background) {
      SDL_Rect at{0, 0, background->w, background->h};
      SDL_BlitSurface(background.get(), nullptr, dst, &at);
    }
    for (auto& c : controls) {
      if (!c.visible) continue;
      switch (c.kind) {
        case Kind::Label: DrawLabel(dst, c); break;
        case Kind::PictureBox:
        case Kind::Image: DrawPicture(dst, c); break;
        case Kind::Bar: c.bar->CopyTo(dst, c.rect.x, c.rect.y); break;
        case Kind::Transfer: break;
      }
    }
  }

  void Present(Clock::time_point now) {
    if (window == nullptr || !visible) return;
    SDL_Surface* dst = SDL_GetWindowSurface(window);
    if (dst == nullptr) return;  // e.g. while the window manager has it unmapped
    Compose(dst);
    SDL_UpdateWindowSurface(window);
    dirty = false;
    last_present = now;
  }

  // Milliseconds until the next present is allowed; -1 when nothing waits.
  int MsUntilPresent(Clock::time_point now) const {
    if (!dirty || !visible) return -1;
    auto due = last_present + std::chrono::milliseconds(kPresentIntervalMs);
    if (now >= due) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
  }

  void PresentIfDue(Clock::time_point now) {
    if (MsUntilPresent(now) == 0) Present(now);
  }

  // ---- events ---------------------------------------------------------------

  void Click(Control* c) {
    if (c == img) {
      SDL_MinimizeWindow(window);
    } else if (c == img1) {
      qlx::core::RunTopLevel([] { qlx::core::CloseLauncher(); });
    } else if (c == pic_ok) {
      qlx::core::RunTopLevel([] { qlx::core::LaunchGame(); });
    }
  }

  void Dispatch(const SDL_Event& e) {
    switch (e.type) {
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) pressed = ControlAt(e.button.x, e.button.y);
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) {
          Control* c = ControlAt(e.button.x, e.button.y);
          Control* was = pressed;
          pressed = nullptr;
          if (c != nullptr && c == was) Click(c);
        }
        break;
      case SDL_MOUSEMOTION:
        if (hand != nullptr) {
          Control* c = ControlAt(e.motion.x, e.motion.y);
          SDL_SetCursor(c == pic_ok ? hand : arrow);
        }
        break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            Changed();
            break;
          default:
            break;
        }
        break;
      case SDL_QUIT:
        // The window manager's close (e.g. Alt+F4) does what the close picture does.
        qlx::core::RunTopLevel([] { qlx::core::CloseLauncher(); });
        break;
      default:
        break;
    }
  }

  void Pump(bool force) {
    const auto now = Clock::now();
    if (!force && now - last_pump < kMinPumpInterval) return;
    last_pump = now;
    if (!sdl_up) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) Dispatch(e);
    PresentIfDue(Clock::now());
  }

  void Wait(int max_wait_ms) {
    if (!sdl_up) {
      if (max_wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(max_wait_ms));
      return;
    }
    int ms = max_wait_ms;
    const int until_present = MsUntilPresent(Clock::now());
    if (until_present >= 0) ms = std::min(ms, until_present);
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, std::max(ms, 0)) != 0) Dispatch(e);
    Pump(true);
  }

  void ShowMessage(const std::string& text, MsgIcon icon_kind, const std::string& title) {
    SDL_Window* parent = nullptr;
    if (window != nullptr && visible) {
      parent = window;
      if (dirty) Present(Clock::now());
    }
    const Uint32 flags = icon_kind == MsgIcon::Critical ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    // On failure (no display) the text has already gone to standard error.
    SDL_ShowSimpleMessageBox(flags, title.c_str(), text.c_str(), parent);
  }
};

MainWindow::MainWindow() {
  const auto bytes = EmbeddedFile("main_window.form");
  if (bytes.empty()) Raise(ErrorKind::FileNotFound, "the window's stored description is not embedded");
  impl_ = std::make_unique<Impl>(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

MainWindow::~MainWindow() {
  if (qlx::core::main_window == this) qlx::core::main_window = nullptr;
}

WindowHooks MainWindow::Hooks() {
  WindowHooks hooks;
  hooks.show_message = [this](const std::string& text, MsgIcon icon, const std::string& title) {
    impl_->ShowMessage(text, icon, title);
  };
  hooks.pump = [this] { impl_->Pump(false); };
  hooks.wait = [this](int ms) { impl_->Wait(ms); };
  return hooks;
}

void MainWindow::Show() {
  if (impl_->window == nullptr) {
    impl_->Create();
    qlx::core::main_window = this;
    // The load event: the whole update run, before the window is first shown
    // (the run shows it itself after the manifest download).
    qlx::core::RunUpdate();
  }
  MakeVisible();
}

void MainWindow::RunEventLoop() {
  for (;;) {
    const int ms = impl_->MsUntilPresent(Clock::now());
    SDL_Event e;
    const int got = ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, ms);
    if (got != 0) impl_->Dispatch(e);
    impl_->Pump(true);
  }
}

void MainWindow::MakeVisible() {
  if (impl_->visible || impl_->window == nullptr) return;
  SDL_ShowWindow(impl_->window);
  SDL_RaiseWindow(impl_->window);
  impl_->visible = true;
  impl_->Changed();
  impl_->Present(Clock::now());
}

void MainWindow::SetUpdateCaption(const std::string& text) { impl_->SetCaption(*impl_->lbl_atualizacao, text); }
void MainWindow::SetStatsCaption(const std::string& text) { impl_->SetCaption(*impl_->lbl_stats, text); }
void MainWindow::SetStatsVisible(bool visible) { impl_->SetVisible(*impl_->lbl_stats, visible); }
void MainWindow::SetArqCaption(const std::string& text) { impl_->SetCaption(*impl_->lbl_arq, text); }

void MainWindow::SetArqCentered() {
  Control& c = *impl_->lbl_arq;
  if (c.alignment == Align::Centre) return;
  c.alignment = Align::Centre;
  impl_->Changed();
}

void MainWindow::SetProgressBar2Max(std::int32_t max) { impl_->bar2->bar->SetMax(max); }

std::int32_t MainWindow::ProgressBar2Value() { return impl_->bar2->bar->Value(); }

void MainWindow::SetProgressBar2Value(std::int32_t value) {
  impl_->bar2->bar->SetValue(value);
  impl_->BarChanged(*impl_->bar2);
}

void MainWindow::SetProgressBar1Value(std::int32_t value) {
  impl_->bar1->bar->SetValue(value);
  impl_->BarChanged(*impl_->bar1);
}

void MainWindow::ShowOK() { impl_->SetVisible(*impl_->pic_ok, true); }

HttpSettings MainWindow::CorvelUpdaterSettings() const {
  const FormDescription& form = impl_->form;
  HttpSettings settings;
  settings.remote_port = static_cast<int>(form.Number("CorvelUpdater", "RemotePort", 80));
  settings.request_timeout = std::chrono::seconds(form.Number("CorvelUpdater", "RequestTimeout", 60));
  return settings;
}

}  // namespace qlx::ui
