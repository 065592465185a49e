// A headless main window for tests: it records what the update run and the
// download show in it, holds the transfer control the downloads use (a real
// one, or one the test hands in), and starts the launcher against them. Its
// two bars are real progress bar components (521 x 13, loaded with the
// window's stored settings), so what they show goes through the component's
// own conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/update_run.h"
#include "core/update_window.h"
#include "platform/http_transfer.h"
#include "progressbar/user_control.h"
#include "progressbar/xp_progressbar.h"

namespace qlx::test {

class RecordingWindow : public core::UpdateWindow {
 public:
  explicit RecordingWindow(std::unique_ptr<HttpTransfer> transfer = MakeHttpTransfer());
  ~RecordingWindow() override;

  void Show() override;
  void ShowStatus(const std::string& text) override;
  void ShowFileCount(const std::string& text) override;
  void HideFileCount() override;
  void ShowCurrentArchive(const std::string& text) override;
  void CenterCurrentArchive() override;
  void ShowDownloadShare(std::int32_t percent) override;
  void SetUpdatesTotal(std::int32_t total) override;
  void ShowUpdatesDone(std::int32_t done) override;
  void ShowPlayPicture() override;

  HttpTransfer& transfer() { return *transfer_; }

  // One program start with this window: a new update run over the installed
  // runtime services (qlx::Services()) and this window's transfer control,
  // through Main and the load event's RunUpdate. The exit code when the
  // program ended; nullopt when the run returned.
  std::optional<int> Start(const core::RunSettings& settings);
  bool update_done() const { return run_ && run_->UpdateDone(); }

  // Every download share shown, in order (the download's percentages).
  std::vector<std::int32_t> progress1;
  // Everything else shown, in order: "visible", "update:<text>",
  // "stats:<text>", "stats-visible:0", "arq:<text>", "arq-centered",
  // "bar2-max:<n>", "bar2:<n>", "ok". Download shares are kept apart (there
  // is one per portion of a download).
  std::vector<std::string> events;
  MemoryControlHost host1{521, 13};
  MemoryControlHost host2{521, 13};
  XP_ProgressBar bar1{host1};  // ProgressBar1: the download percentage
  XP_ProgressBar bar2{host2};  // ProgressBar2: the count of applied updates
  bool visible = false;
  bool ok_shown = false;

 private:
  std::unique_ptr<HttpTransfer> transfer_;
  std::unique_ptr<core::UpdateRun> run_;
};

}  // namespace qlx::test
