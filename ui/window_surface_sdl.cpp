// The window surface over SDL2 on X11. The window's surface is plain memory
// (no OpenGL: a GL driver would cost tens of megabytes and buy nothing here);
// the caption drag is the X window manager's move (_NET_WM_MOVERESIZE), which
// SDL has no call for.
#include "ui/window_surface.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/failure.h"

namespace qlx::ui {

namespace {

[[noreturn]] void RaiseSdl(const std::string& what) {
  Raise(ErrorKind::LibraryMissing, what + ": " + SDL_GetError());
}

// An SDL surface that reads a pixel buffer in place (XRGB8888 rows).
SDL_Surface* SurfaceOver(const gfx::PixelBuffer& pixels, Uint32 format) {
  return SDL_CreateRGBSurfaceWithFormatFrom(const_cast<gfx::Pixel*>(pixels.row(0)), pixels.width(),
                                            pixels.height(), 32,
                                            pixels.stride() * static_cast<int>(sizeof(gfx::Pixel)), format);
}

class SdlWindowSurface final : public WindowSurface {
 public:
  ~SdlWindowSurface() override {
    if (hand_ != nullptr) SDL_FreeCursor(hand_);
    if (arrow_ != nullptr) SDL_FreeCursor(arrow_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (video_up_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  void Create(const SurfaceSettings& settings, SurfaceEvents& events) override {
    if (window_ != nullptr) return;
    // The launcher ends through CloseLauncher or a signal's default action,
    // never through an SDL quit event made from a signal.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A click on the window while another one has the focus still counts.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) RaiseSdl("cannot open the display");
    video_up_ = true;
    window_ = SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               settings.width, settings.height, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    if (window_ == nullptr) RaiseSdl("cannot create the window");
    events_ = &events;
    if (settings.icon != nullptr && !settings.icon->empty()) {
      SDL_Surface* icon = SurfaceOver(*settings.icon, SDL_PIXELFORMAT_ARGB8888);
      if (icon != nullptr) {
        SDL_SetWindowIcon(window_, icon);  // SDL keeps its own copy
        SDL_FreeSurface(icon);
      }
    }
    hand_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  }

  void Show() override {
    if (window_ == nullptr) return;
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
  }

  std::optional<core::WindowPlace> Place() override {
    if (window_ == nullptr) return std::nullopt;
    core::WindowPlace place;
    SDL_GetWindowPosition(window_, &place.x, &place.y);
    place.minimised = (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
    return place;
  }

  void ShowAt(const core::WindowPlace& place) override {
    if (window_ == nullptr) return;
    SDL_SetWindowPosition(window_, place.x, place.y);
    if (!place.minimised) {
      Show();
      return;
    }
    // Mapped, then iconified at once: SDL makes no window that is first mapped minimised.
    SDL_ShowWindow(window_);
    SDL_MinimizeWindow(window_);
  }

  void Present(const gfx::PixelBuffer& picture, const gfx::Rect& part) override {
    if (window_ == nullptr || picture.empty()) return;
    SDL_Surface* dst = SDL_GetWindowSurface(window_);
    if (dst == nullptr) return;  // e.g. while the window manager has it unmapped
    SDL_Surface* src = SurfaceOver(picture, SDL_PIXELFORMAT_RGB888);
    if (src == nullptr) return;
    SDL_Rect r{part.left, part.top, part.width(), part.height()};
    SDL_Rect at = r;
    SDL_BlitSurface(src, &r, dst, &at);
    SDL_FreeSurface(src);
    SDL_UpdateWindowSurfaceRects(window_, &r, 1);
  }

  // What SDL does for a window whose hit test answers "draggable", done on
  // request: the pointer grab is given up (ReleaseCapture) and the window
  // manager is asked to move the window with the pointer from where it is.
  void StartCaptionDrag() override {
    if (window_ == nullptr) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) {
      if (!drag_warned_) std::fprintf(stderr, "the window cannot be dragged here (not an X11 display)\n");
      drag_warned_ = true;
      return;
    }
    Display* display = info.info.x11.display;
    const Window xwindow = info.info.x11.window;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, xwindow, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) return;
    // As on the players' platform, a move asked for once the button is up ends at once.
    if ((mask & Button1Mask) == 0) return;
    SDL_CaptureMouse(SDL_FALSE);
    XUngrabPointer(display, CurrentTime);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xwindow;
    e.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = root_x;
    e.xclient.data.l[1] = root_y;
    e.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
    e.xclient.data.l[3] = Button1;
    e.xclient.data.l[4] = 1;  // asked for by an application
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    // The window manager now holds the pointer and gets the button's release;
    // SDL, which saw the press, would take the button as held and ignore the
    // next press. A release of our own keeps its state true.
    XEvent up{};
    up.xbutton.type = ButtonRelease;
    up.xbutton.window = xwindow;
    up.xbutton.root = root;
    up.xbutton.x = win_x;
    up.xbutton.y = win_y;
    up.xbutton.x_root = root_x;
    up.xbutton.y_root = root_y;
    up.xbutton.state = mask;
    up.xbutton.button = Button1;
    up.xbutton.same_screen = True;
    XSendEvent(display, xwindow, False, ButtonReleaseMask, &up);
    XFlush(display);
  }

  void Minimise() override {
    if (window_ != nullptr) SDL_MinimizeWindow(window_);
  }

  void SetPointer(Pointer pointer) override {
    SDL_Cursor* c = pointer == Pointer::Hand ? hand_ : arrow_;
    if (c != nullptr) SDL_SetCursor(c);
  }

  void MessageBox(const std::string& text, MsgIcon icon, const std::string& title) override {
    const Uint32 flags = icon == MsgIcon::Critical ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    // On failure (no display) the text has already gone to standard error.
    SDL_ShowSimpleMessageBox(flags, title.c_str(), text.c_str(), window_);
  }

  void Pump() override {
    if (!video_up_) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) Dispatch(e);
  }

  void Wait(int max_wait_ms) override {
    if (!video_up_) {
      if (max_wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(max_wait_ms));
      return;
    }
    SDL_Event e;
    const int got = max_wait_ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, max_wait_ms);
    if (got != 0) Dispatch(e);
    Pump();
  }

 private:
  void Dispatch(const SDL_Event& e) {
    if (events_ == nullptr) return;
    switch (e.type) {
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) events_->MouseDown(e.button.x, e.button.y);
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) events_->MouseUp(e.button.x, e.button.y);
        break;
      case SDL_MOUSEMOTION:
        events_->MouseMove(e.motion.x, e.motion.y);
        break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            events_->Exposed();
            break;
          default:
            break;
        }
        break;
      case SDL_QUIT:
        events_->CloseRequested();
        break;
      default:
        break;
    }
  }

  bool video_up_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Cursor* hand_ = nullptr;
  SDL_Cursor* arrow_ = nullptr;
  SurfaceEvents* events_ = nullptr;
  bool drag_warned_ = false;
};

}  // namespace

std::unique_ptr<WindowSurface> MakeWindowSurface() { return std::make_unique<SdlWindowSurface>(); }

}  // namespace qlx::ui
