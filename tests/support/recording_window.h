// A headless main window for tests: it records what the update run and the
// download do to its controls, and holds the transfer control the downloads
// use (a real one, or one the test hands in; Install makes it core's). Its two
// bars are real progress bar components (521 x 13, loaded with the window's
// stored settings), so values read back from them go through the component's
// own conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_transfer.h"
#include "core/launcher_window.h"
#include "progressbar/user_control.h"
#include "progressbar/xp_progressbar.h"

namespace qlx::test {

class RecordingWindow : public LauncherWindow {
 public:
  explicit RecordingWindow(std::unique_ptr<HttpTransfer> transfer = MakeHttpTransfer());
  ~RecordingWindow() override;

  void MakeVisible() override;
  void SetUpdateCaption(const std::string& text) override;
  void SetStatsCaption(const std::string& text) override;
  void SetStatsVisible(bool visible) override;
  void SetArqCaption(const std::string& text) override;
  void SetArqCentered() override;
  void SetProgressBar2Max(std::int32_t max) override;
  std::int32_t ProgressBar2Value() override { return bar2.Value(); }
  void SetProgressBar2Value(std::int32_t value) override;
  void SetProgressBar1Value(std::int32_t value) override;
  void ShowOK() override;

  HttpTransfer& transfer() { return *transfer_; }

  // Every value given to ProgressBar1, in order (the download's percentages).
  std::vector<std::int32_t> progress1;
  // Everything done to the window, in order: "visible", "update:<text>",
  // "stats:<text>", "stats-visible:<0|1>", "arq:<text>", "arq-centered",
  // "bar2-max:<n>", "bar2:<n>", "ok". ProgressBar1 values are kept apart
  // (there is one per portion of a download).
  std::vector<std::string> events;
  MemoryControlHost host1{521, 13};
  MemoryControlHost host2{521, 13};
  XP_ProgressBar bar1{host1};  // ProgressBar1: the download percentage
  XP_ProgressBar bar2{host2};  // ProgressBar2: the count of applied updates
  bool visible = false;
  bool ok_shown = false;

 private:
  std::unique_ptr<HttpTransfer> transfer_;
};

// Makes `window` the launcher's main window and its transfer control the one
// the downloads use (core::main_window, core::corvel_updater); null clears both.
void Install(RecordingWindow* window);

}  // namespace qlx::test
