// A headless main window for tests: it records what the update run and the
// download do to its controls and owns a real transfer control (or one the
// test hands in).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http_transfer.h"
#include "launcher_window.h"

namespace qlx::test {

class RecordingWindow : public LauncherWindow {
 public:
  explicit RecordingWindow(std::unique_ptr<HttpTransfer> transfer = MakeHttpTransfer());

  void MakeVisible() override;
  void SetUpdateCaption(const std::string& text) override;
  void SetStatsCaption(const std::string& text) override;
  void SetStatsVisible(bool visible) override;
  void SetArqCaption(const std::string& text) override;
  void SetArqCentered() override;
  void SetProgressBar2Max(std::int32_t max) override;
  std::int32_t ProgressBar2Value() override { return progress2_value; }
  void SetProgressBar2Value(std::int32_t value) override;
  void SetProgressBar1Value(std::int32_t value) override;
  void ShowOK() override;
  HttpTransfer& CorvelUpdater() override { return *transfer_; }

  // Every value given to ProgressBar1, in order (the download's percentages).
  std::vector<std::int32_t> progress1;
  // Everything done to the window, in order: "visible", "update:<text>",
  // "stats:<text>", "stats-visible:<0|1>", "arq:<text>", "arq-centered",
  // "bar2-max:<n>", "bar2:<n>", "ok". ProgressBar1 values are kept apart
  // (there is one per portion of a download).
  std::vector<std::string> events;
  std::int32_t progress2_max = 100;
  std::int32_t progress2_value = 0;
  bool visible = false;
  bool ok_shown = false;

 private:
  std::unique_ptr<HttpTransfer> transfer_;
};

}  // namespace qlx::test
