// The whole launcher program: real runtime services, the main window, the
// update run and the window's event loop. Never returns; the program ends
// through CloseLauncher, LaunchGame or a fatal message.
#pragma once

#include <memory>

#include "core/update_run.h"
#include "core/update_window.h"
#include "platform/http_transfer.h"
#include "platform/runtime.h"

namespace qlx::app {

// What a build of the program may put between the update run and its
// services: the program benchmark's probe (bench/app), which times the run
// from inside. The shipped program puts nothing there.
class ServiceWrapper {
 public:
  virtual ~ServiceWrapper() = default;
  // Receives the real runtime services before they are installed and returns
  // the ones to install.
  virtual std::unique_ptr<Runtime> WrapRuntime(std::unique_ptr<Runtime> real) = 0;
  // What the run sees of the window and of the transfer control; the real ones
  // outlive the run.
  virtual core::UpdateWindow& WrapWindow(core::UpdateWindow& real) = 0;
  virtual HttpTransfer& WrapTransfer(HttpTransfer& real) = 0;
};

// Runs the program with the build's settings (`settings`; the end-to-end
// tests and the benchmark point it at their own server).
[[noreturn]] void RunLauncher(const core::RunSettings& settings = {}, ServiceWrapper* wrapper = nullptr);

}  // namespace qlx::app
