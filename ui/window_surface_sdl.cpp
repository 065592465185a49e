// The window surface over SDL2 on X11. The window's surface is plain memory
// (no OpenGL: a GL driver would cost tens of megabytes and buy nothing here);
// the caption drag is the X window manager's move (_NET_WM_MOVERESIZE), which
// SDL has no call for. Message boxes are the launcher's own (message_box.h),
// in a window of their own over the main one.
#include "ui/window_surface.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "ui/message_box.h"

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
    if (!StartVideo()) RaiseSdl("cannot open the display");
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

  // A window of its own, transient for the main window (the window manager
  // keeps it above) and centred over it, or on the screen before the main
  // window exists. Its loop serves the main window's exposures from the
  // picture SDL keeps, so the window behind stays drawn; clicks and close
  // requests for the main window wait, as under a Windows box. On failure
  // (no display) the text has already gone to standard error.
  void MessageBox(const std::string& text, MsgIcon icon, const std::string& title) override {
    if (!StartVideo()) return;
    const gfx::Font& font = MessageBoxFont();
    const MessageBoxLayout layout = LayOutMessageBox(font, text);
    const SDL_Point at = BoxPlace(layout.width, layout.height);
    SDL_Window* box = SDL_CreateWindow(title.c_str(), at.x, at.y, layout.width, layout.height, SDL_WINDOW_HIDDEN);
    if (box == nullptr) return;
    if (window_ != nullptr) SDL_SetWindowModalFor(box, window_);
    const Uint32 box_id = SDL_GetWindowID(box);
    const Uint32 main_id = window_ != nullptr ? SDL_GetWindowID(window_) : 0;
    bool pressed = false;
    auto draw = [&] {
      const gfx::PixelBuffer picture = DrawMessageBox(layout, font, icon, pressed);
      SDL_Surface* dst = SDL_GetWindowSurface(box);
      SDL_Surface* src = SurfaceOver(picture, SDL_PIXELFORMAT_RGB888);
      if (dst != nullptr && src != nullptr) {
        SDL_BlitSurface(src, nullptr, dst, nullptr);
        SDL_UpdateWindowSurface(box);
      }
      if (src != nullptr) SDL_FreeSurface(src);
    };
    SDL_ShowWindow(box);
    SDL_RaiseWindow(box);
    draw();
    auto on_button = [&](int x, int y) { return layout.button.Contains(x, y); };
    for (bool open = true; open;) {
      SDL_Event e;
      if (SDL_WaitEvent(&e) == 0) break;
      switch (e.type) {
        case SDL_KEYDOWN:
          if (e.key.windowID != box_id) break;
          switch (e.key.keysym.sym) {
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
            case SDLK_SPACE:
            case SDLK_ESCAPE:
              open = false;
              break;
            default:
              break;
          }
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (e.button.windowID == box_id && e.button.button == SDL_BUTTON_LEFT && on_button(e.button.x, e.button.y)) {
            pressed = true;
            draw();
          }
          break;
        case SDL_MOUSEBUTTONUP:
          if (e.button.windowID != box_id || e.button.button != SDL_BUTTON_LEFT || !pressed) break;
          pressed = false;
          if (on_button(e.button.x, e.button.y)) open = false;
          else draw();
          break;
        case SDL_WINDOWEVENT:
          if (e.window.windowID == box_id) {
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN) draw();
          } else if (main_id != 0 && e.window.windowID == main_id && e.window.event == SDL_WINDOWEVENT_EXPOSED) {
            SDL_UpdateWindowSurface(window_);
          }
          break;
        default:
          break;
      }
    }
    SDL_DestroyWindow(box);
    // Closing the only window makes a quit event, which is not the main window's close.
    if (window_ == nullptr) SDL_FlushEvent(SDL_QUIT);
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
  bool StartVideo() {
    if (video_up_) return true;
    // The launcher ends through CloseLauncher or a signal's default action,
    // never through an SDL quit event made from a signal.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A click on the window while another one has the focus still counts.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    video_up_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    return video_up_;
  }

  // Centred over the main window when it is shown, else on the screen; kept
  // on the screen's usable part.
  SDL_Point BoxPlace(int w, int h) {
    SDL_Rect area{};
    const int display = window_ != nullptr ? std::max(0, SDL_GetWindowDisplayIndex(window_)) : 0;
    if (SDL_GetDisplayUsableBounds(display, &area) != 0) return {SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED};
    SDL_Rect over = area;
    if (window_ != nullptr && (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0) {
      SDL_GetWindowPosition(window_, &over.x, &over.y);
      SDL_GetWindowSize(window_, &over.w, &over.h);
    }
    const int x = std::clamp(over.x + (over.w - w) / 2, area.x, std::max(area.x, area.x + area.w - w));
    const int y = std::clamp(over.y + (over.h - h) / 2, area.y, std::max(area.y, area.y + area.h - h));
    return {x, y};
  }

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
      case SDL_KEYDOWN:
        if (e.key.repeat != 0) break;
        if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) events_->KeyDown(Key::Enter);
        if (e.key.keysym.sym == SDLK_ESCAPE) events_->KeyDown(Key::Escape);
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

// Plain Xlib, with no SDL window of this process: the windows are found by
// the process id SDL gives each (_NET_WM_PID) among the window manager's
// clients, and activated as a pager does (_NET_ACTIVE_WINDOW, which also
// restores a minimised one); without a window manager they are raised.
void BringProgramWindowForward(std::uint32_t process_id) {
  if (process_id == 0) return;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  const Window root = DefaultRootWindow(display);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom clients_atom = XInternAtom(display, "_NET_CLIENT_LIST", False);
  const Atom active_atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  auto property = [&](Window w, Atom name, Atom type, unsigned long& count) -> unsigned char* {
    Atom actual = 0;
    int format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, w, name, 0, 4096, False, type, &actual, &format, &count, &after, &data) != Success ||
        actual != type || format != 32) {
      if (data != nullptr) XFree(data);
      count = 0;
      return nullptr;
    }
    return data;
  };
  std::vector<Window> windows;
  unsigned long count = 0;
  const bool managed = [&] {
    unsigned char* data = property(root, clients_atom, XA_WINDOW, count);
    if (data == nullptr) return false;
    const auto* list = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
    windows.assign(list, list + count);
    XFree(data);
    return true;
  }();
  if (!managed) {
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, root, &root_back, &parent, &children, &n) != 0 && children != nullptr) {
      windows.assign(children, children + n);
      XFree(children);
    }
  }
  for (const Window w : windows) {
    unsigned long n = 0;
    unsigned char* data = property(w, pid_atom, XA_CARDINAL, n);
    const bool ours = data != nullptr && n == 1 && *reinterpret_cast<const unsigned long*>(data) == process_id;
    if (data != nullptr) XFree(data);
    if (!ours) continue;
    if (!managed) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, w, &attributes) != 0 && attributes.map_state == IsViewable) XRaiseWindow(display, w);
      continue;
    }
    // In the list's order (the order of mapping): a box shown over the main
    // window comes after it and ends with the keyboard.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = active_atom;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // asked for by the user (a pager's source)
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }
  XFlush(display);
  XCloseDisplay(display);
}

}  // namespace qlx::ui
