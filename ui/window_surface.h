// The window-surface seam: what the main window needs of a window toolkit. A
// borderless top-level window of a fixed size that shows a picture the main
// window composes (a gfx pixel buffer) and reports what the user does to it.
// One implementation per toolkit, chosen by file name: window_surface_sdl.cpp
// (on X11) here, window_surface_win32.cpp on Windows. Tests drive the main
// window through a fake.
//
// Threading: GUI thread only. Events are delivered only from inside Pump and
// Wait (and, on a toolkit whose move loop or message box runs its own message
// loop, from inside StartCaptionDrag and MessageBox), never from another thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "gfx/geometry.h"
#include "gfx/pixel_buffer.h"
#include "core/update_window.h"
#include "platform/runtime.h"

namespace qlx::ui {

// The keys the window answers to.
enum class Key { Enter, Escape };

// What the window hears from its surface. Positions are client pixels.
class SurfaceEvents {
 public:
  virtual ~SurfaceEvents() = default;
  // The left button went down or up; the pointer moved (buttons or not).
  virtual void MouseDown(std::int32_t x, std::int32_t y) = 0;
  virtual void MouseUp(std::int32_t x, std::int32_t y) = 0;
  virtual void MouseMove(std::int32_t x, std::int32_t y) = 0;
  // The system asks the window to close (Alt+F4, the taskbar's close).
  virtual void CloseRequested() = 0;
  // A key of Key was pressed while the window had the keyboard (not its repeats).
  virtual void KeyDown(Key key) = 0;
  // The surface lost what was presented (or never had it): present the whole picture again.
  virtual void Exposed() = 0;
};

struct SurfaceSettings {
  std::string title;             // the caption: never drawn, named by the taskbar and window lists
  std::int32_t width = 0;        // client area in pixels
  std::int32_t height = 0;
  // The window's icon, ARGB8888 (gfx::Alpha::Keep); empty for the toolkit's own.
  // A toolkit whose icon is a resource of the executable may ignore it.
  const gfx::PixelBuffer* icon = nullptr;
};

enum class Pointer { Arrow, Hand };

class WindowSurface {
 public:
  virtual ~WindowSurface() = default;

  // Creates the window, hidden, centred on the screen, borderless and not
  // resizable. Events go to `events` from then on. Fails (qlx::Failure,
  // LibraryMissing) when there is no display.
  virtual void Create(const SurfaceSettings& settings, SurfaceEvents& events) = 0;
  // Shows the window and brings it to the front.
  virtual void Show() = 0;
  // Where the window is (core::WindowPlace); nullopt before it exists or
  // where the toolkit cannot tell.
  virtual std::optional<core::WindowPlace> Place() { return std::nullopt; }
  // Shows the window at `place`: in front, or minimised without taking the focus.
  virtual void ShowAt(const core::WindowPlace& place) {
    (void)place;
    Show();
  }
  // Shows `part` of `picture` (whose size is the client area's) at the same
  // place in the window. Returns before the screen is updated; nothing is
  // kept of `picture` after the call.
  virtual void Present(const gfx::PixelBuffer& picture, const gfx::Rect& part) = 0;
  // Starts the system's move of the window by the pointer, as a press on a
  // title bar does; called while the left button is down on the window. The
  // move ends when the button goes up (at once if it already has).
  virtual void StartCaptionDrag() = 0;
  virtual void Minimise() = 0;
  virtual void SetPointer(Pointer pointer) = 0;
  // A modal box with an OK button over the window (or alone when there is no
  // window yet); returns when it is closed (OK, Enter, Space or Esc). Works
  // before Create. Its text wraps; it fits a 1,024-pixel screen and shows its
  // whole title.
  virtual void MessageBox(const std::string& text, MsgIcon icon, const std::string& title) = 0;
  // Delivers every pending event.
  virtual void Pump() = 0;
  // Sleeps until an event arrives or `max_wait_ms` have passed (negative:
  // no limit), then delivers every pending event.
  virtual void Wait(int max_wait_ms) = 0;
};

// The surface of this platform's toolkit.
std::unique_ptr<WindowSurface> MakeWindowSurface();

// Brings the shown windows of another process of this program (the one that
// holds the program folder, platform/single_instance.h) to the front: the
// main window, restored when minimised, and a message box it shows, which
// gets the keyboard. Does nothing when it shows none (not yet, or no more).
void BringProgramWindowForward(std::uint32_t process_id);

}  // namespace qlx::ui
