/*
 * Records what an update run shows in a headless window: each Show call appends a tagged string to
 * `events` (download shares go to `progress1` instead), and the two bars also get the values, so
 * their own conversion runs. Start builds an UpdateRun over this window and its transfer, and runs
 * it until it returns or the program ends.
 */
#include "tests/support/recording_window.h"

#include "platform/runtime.h"

namespace qlx::test {

// Each bar is initialized before it reads its stored settings.
RecordingWindow::RecordingWindow(std::unique_ptr<HttpTransfer> transfer) : transfer_(std::move(transfer)) {
  // The stored settings of the window's two bars.
  PropertyBag props1, props2;
  props1.Set("Color", std::int32_t{0xC00000});  // RGB(0, 0, 192)
  props2.Set("Color", std::int32_t{0x008000});  // RGB(0, 128, 0)
  props2.Set("Max", std::int32_t{255});
  bar1.Initialize();
  bar1.ReadProperties(props1);
  bar2.Initialize();
  bar2.ReadProperties(props2);
}

// The run is destroyed first, while the window it was handed is still whole, and the bars are
// terminated after it.
RecordingWindow::~RecordingWindow() {
  run_.reset();
  bar1.Terminate();
  bar2.Terminate();
}

void RecordingWindow::Show() {
  visible = true;
  events.push_back("visible");
}
void RecordingWindow::ShowStatus(const std::string& text) { events.push_back("update:" + text); }
void RecordingWindow::ShowFileCount(const std::string& text) { events.push_back("stats:" + text); }
void RecordingWindow::HideFileCount() { events.push_back("stats-visible:0"); }
void RecordingWindow::ShowCurrentArchive(const std::string& text) { events.push_back("arq:" + text); }
void RecordingWindow::CenterCurrentArchive() { events.push_back("arq-centered"); }
void RecordingWindow::SetUpdatesTotal(std::int32_t total) {
  bar2.SetMax(total);
  events.push_back("bar2-max:" + std::to_string(total));
}
void RecordingWindow::ShowUpdatesDone(std::int32_t done) {
  events.push_back("bar2:" + std::to_string(done));
  bar2.SetValue(done);
}
void RecordingWindow::ShowDownloadShare(std::int32_t percent) {
  progress1.push_back(percent);
  bar1.SetValue(percent);
}
void RecordingWindow::ShowPlayPicture() {
  ok_shown = true;
  events.push_back("ok");
}

// A ProgramEnded thrown out of Main or RunUpdate yields its exit code.
std::optional<int> RecordingWindow::Start(const core::RunSettings& settings) {
  run_ = std::make_unique<core::UpdateRun>(Services(), *transfer_, *this, settings);
  try {
    run_->Main([this] { run_->RunUpdate(); });
  } catch (const ProgramEnded& end) {
    return end.exit_code;
  }
  return std::nullopt;
}

}  // namespace qlx::test
