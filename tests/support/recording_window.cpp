#include "tests/support/recording_window.h"

#include "core/launcher.h"

namespace qlx::test {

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

RecordingWindow::~RecordingWindow() {
  bar1.Terminate();
  bar2.Terminate();
}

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
  bar2.SetMax(max);
  events.push_back("bar2-max:" + std::to_string(max));
}
void RecordingWindow::SetProgressBar2Value(std::int32_t value) {
  events.push_back("bar2:" + std::to_string(value));
  bar2.SetValue(value);
}
void RecordingWindow::SetProgressBar1Value(std::int32_t value) {
  progress1.push_back(value);
  bar1.SetValue(value);
}
void RecordingWindow::ShowOK() {
  ok_shown = true;
  events.push_back("ok");
}

void Install(RecordingWindow* window) {
  qlx::core::main_window = window;
  qlx::core::corvel_updater = window != nullptr ? &window->transfer() : nullptr;
}

}  // namespace qlx::test
