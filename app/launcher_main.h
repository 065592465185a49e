// The whole launcher program: real runtime services, the main window, Main and
// the window's event loop. Never returns; the program ends through
// CloseLauncher, LaunchGame or a fatal message.
#pragma once

namespace qlx::app {

[[noreturn]] void RunLauncher();

}  // namespace qlx::app
