// The program benchmark's look inside the launcher's update run, built only
// into the benchmark's probe launcher (bench_launcher_main.cpp with
// QLX_BENCH_PROBE). It wraps the real runtime services, and what the update
// run sees of the main window and of the transfer control.
// Through them it times the run's steps as the window and the files see them
// (manifest and signature, each archive's download, its check, its extraction,
// its record), the time spent inside the transfer control, the file writes,
// the download bar and the message pump, and the longest stretch of the run
// without a message pump. Nothing is written while the run goes on: when the run
// shows the play picture, or the program ends, one report of "key=value" lines goes to
// file descriptor 3, which the benchmark opens for it.
#pragma once

#include <memory>

#include "app/launcher_main.h"

namespace qlx::bench {

std::unique_ptr<app::ServiceWrapper> MakeProbe();

}  // namespace qlx::bench
