// The launcher's only window, toolkit-neutral. It is created from its stored
// description (main_window.form, embedded with its pictures), hosts the two
// XP_ProgressBar bars, composes the whole window (artwork, labels, bars,
// buttons) into one gfx pixel buffer and handles the form's events. A
// WindowSurface (window_surface.h) puts that picture on the screen and reports
// the user's actions; the window knows no toolkit.
//
// Events: a left-button press on the window's own surface (not on a visible
// control) starts the system's move of the window (DragWindow); a click on img
// minimises, on img1 runs the program's close action, on picOK (once shown) its
// play action; the system's close request runs the close action. Enter runs
// the play action once picOK is shown; Esc runs the close action once no
// update runs (picOK shown, or the window in its event loop). The window
// handles nothing else, and runs nothing of the program but those actions: the
// program gives them (WindowActions), already wrapped as its top level reports
// failures; whatever they raise passes out of the pump, wait or event loop.
//
// Threading: everything runs on the GUI thread. Window events run only inside
// the pump and wait hooks (Hooks()) and inside RunEventLoop, so while the update
// run downloads, a click on the close picture ends the program from inside it.
//
// Painting: a change only marks its part of the window dirty; a bar's value is
// stored, not painted. The dirty part is composed (the bars painted straight
// into the window's picture, hosted_bar.h) and presented when the window is
// visible, at most once every kPresentIntervalMs, from the pump, the wait or
// the event loop: the surface's copy of the picture is the only copy after
// composing. A download that moves a bar once per 1 KB chunk therefore costs a
// flag, not a paint or a present.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/update_window.h"
#include "gfx/pixel_buffer.h"
#include "platform/http_transfer.h"
#include "platform/runtime.h"
#include "ui/window_surface.h"

namespace qlx::ui {

inline constexpr int kPresentIntervalMs = 16;

// What the window's events run, given by the program. An empty action does
// nothing.
struct WindowActions {
  std::function<void()> close;  // a click on img1, the system's close request
  std::function<void()> play;   // a click on picOK once it is shown
};

class MainWindow final : public core::UpdateWindow {
 public:
  // Reads the embedded description. Opens nothing on screen: the display is
  // first touched by Create() or by a message box. The surface is borrowed and
  // must outlive the window.
  explicit MainWindow(WindowSurface& surface, WindowActions actions = {});
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The window's part of the runtime services: modal message boxes over the
  // window, the message pump and the wait for messages.
  WindowHooks Hooks();

  // The stored settings of the transfer control CorvelUpdater, which the
  // program builds (the control is not the window's).
  HttpSettings CorvelUpdaterSettings() const;

  // Replaces the actions given at construction.
  void SetActions(WindowActions actions);

  // Creates the window, hidden, with its controls. Does nothing when it
  // exists. The program then runs what it runs before the window is first
  // shown (the update run, which shows it itself after the manifest download)
  // and calls Show. Failures pass to the caller.
  void Create();

  // Handles window events until the program ends; never returns.
  [[noreturn]] void RunEventLoop();

  // The window's picture as composed so far (the parts presented or waiting to
  // be), for a test that compares it with what a screen shows.
  const gfx::PixelBuffer& Picture();

  // core::UpdateWindow: what the update run shows. Show() makes the window
  // visible once it is created (before, it does nothing).
  void Show() override;
  std::optional<core::WindowPlace> Place() override;
  void ShowAt(const core::WindowPlace& place) override;
  void ShowStatus(const std::string& text) override;
  void ShowFileCount(const std::string& text) override;
  void HideFileCount() override;
  void ShowCurrentArchive(const std::string& text) override;
  void CenterCurrentArchive() override;
  void SetUpdatesTotal(std::int32_t max) override;
  void ShowUpdatesDone(std::int32_t value) override;
  void ShowDownloadShare(std::int32_t value) override;
  void ShowPlayPicture() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qlx::ui
