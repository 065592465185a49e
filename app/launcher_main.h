// The whole launcher program: real runtime services, the main window, Main and
// the window's event loop. Never returns; the program ends through
// CloseLauncher, LaunchGame or a fatal message.
#pragma once

#include <functional>
#include <memory>

#include "platform/runtime.h"

namespace qlx::app {

// `wrap_services`, when given, receives the real runtime services before they
// are installed and returns the ones to install (the program benchmark wraps
// them to time the run from inside); the shipped program passes nothing.
using ServicesWrapper = std::function<std::unique_ptr<Runtime>(std::unique_ptr<Runtime>)>;
[[noreturn]] void RunLauncher(const ServicesWrapper& wrap_services = {});

}  // namespace qlx::app
