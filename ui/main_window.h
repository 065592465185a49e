// main_window, the launcher's only window, over SDL2. It is created from its stored
// description (main_window.form, embedded with its pictures), hosts the two
// XP_ProgressBar bars and keeps the stored settings of the transfer control
// CorvelUpdater, which the program builds (the control is not the window's).
//
// Threading: everything runs on the GUI thread. Window events run only inside
// the pump and wait hooks (Hooks()) and inside RunEventLoop, so while the update
// run downloads, a click on the close picture ends the program from inside it.
//
// Painting: every change is drawn into the window's surface lazily; the surface
// is presented only when something changed, and at most once every
// kPresentIntervalMs, from the pump, the wait or the event loop. A download
// that moves a bar once per 1 KB chunk therefore costs a flag, not a present.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/form_description.h"
#include "core/launcher_window.h"
#include "platform/http_transfer.h"
#include "platform/runtime.h"

namespace qlx::ui {

inline constexpr int kPresentIntervalMs = 16;

class MainWindow final : public LauncherWindow {
 public:
  // Reads the embedded description. Opens nothing on screen: the display is
  // first touched by Show() or by a message box.
  MainWindow();
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The window's part of the runtime services: modal message boxes over the
  // window, the message pump and the wait for messages.
  WindowHooks Hooks();

  // The stored settings of the transfer control CorvelUpdater.
  HttpSettings CorvelUpdaterSettings() const;

  // Creates the window (hidden) with its controls, sets qlx::core::main_window,
  // raises the load event (the update run, run to its end) and makes the
  // window visible if the run has not. Failures pass to the caller.
  void Show();

  // Handles window events until the program ends; never returns.
  [[noreturn]] void RunEventLoop();

  // LauncherWindow
  void MakeVisible() override;
  void SetUpdateCaption(const std::string& text) override;
  void SetStatsCaption(const std::string& text) override;
  void SetStatsVisible(bool visible) override;
  void SetArqCaption(const std::string& text) override;
  void SetArqCentered() override;
  void SetProgressBar2Max(std::int32_t max) override;
  std::int32_t ProgressBar2Value() override;
  void SetProgressBar2Value(std::int32_t value) override;
  void SetProgressBar1Value(std::int32_t value) override;
  void ShowOK() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qlx::ui
