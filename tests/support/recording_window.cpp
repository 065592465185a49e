#include "recording_window.h"

namespace qlx::test {

RecordingWindow::RecordingWindow(std::unique_ptr<HttpTransfer> transfer) : transfer_(std::move(transfer)) {}

void RecordingWindow::MakeVisible() {
  visible = true;
  events.push_back("visible");
}
void RecordingWindow::SetUpdateCaption(const std::string& text) { events.push_back("update:" + text); }
void RecordingWindow::SetStatsCaption(const std::string& text) { events.push_back("stats:" + text); }
void RecordingWindow::SetStatsVisible(bool shown) { events.push_back(std::string("stats-visible:") + (shown ? "1" : "0")); }
void RecordingWindow::SetArqCaption(const std::string& text) { events.push_back("arq:" + text); }
void RecordingWindow::SetArqCentered() { events.push_back("arq-centered"); }
void RecordingWindow::SetProgressBar2Max(std::int32_t max) {
  progress2_max = max;
  events.push_back("bar2-max:" + std::to_string(max));
}
void RecordingWindow::SetProgressBar2Value(std::int32_t value) {
  progress2_value = value;
  events.push_back("bar2:" + std::to_string(value));
}
void RecordingWindow::SetProgressBar1Value(std::int32_t value) { progress1.push_back(value); }
void RecordingWindow::ShowOK() {
  ok_shown = true;
  events.push_back("ok");
}

}  // namespace qlx::test
