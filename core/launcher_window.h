// What the update run and the download need of the main window: the controls
// they drive. The real window (ui/) and the headless window of the tests
// implement it. The transfer control is the program's (core::CorvelUpdater).
#pragma once

#include <cstdint>
#include <string>

namespace qlx {

class LauncherWindow {
 public:
  virtual ~LauncherWindow() = default;

  virtual void MakeVisible() = 0;

  virtual void SetUpdateCaption(const std::string& text) = 0;  // lblAtualização
  virtual void SetStatsCaption(const std::string& text) = 0;   // lblstats
  virtual void SetStatsVisible(bool visible) = 0;
  virtual void SetArqCaption(const std::string& text) = 0;     // lblArq
  virtual void SetArqCentered() = 0;

  // ProgressBar2 counts applied updates; ProgressBar1 shows the download percentage.
  virtual void SetProgressBar2Max(std::int32_t max) = 0;
  virtual std::int32_t ProgressBar2Value() = 0;
  virtual void SetProgressBar2Value(std::int32_t value) = 0;
  virtual void SetProgressBar1Value(std::int32_t value) = 0;

  virtual void ShowOK() = 0;  // picOK
};

}  // namespace qlx
