// The launcher's way out: the end of the program, the launch of the game, and
// the top-level failure report. The update run (core/update_run.h) and the
// window's actions (built by app/) end through these.
#pragma once

#include <functional>
#include <string>

#include "platform/failure.h"
#include "platform/runtime.h"

namespace qlx::core {

// Deletes the run's temporary copies (tmpInfo.dat) when present and ends the
// program. Returns (by raising) only when such a deletion fails.
[[noreturn]] void CloseLauncher(qlx::Runtime& runtime);

// Starts the game with `launch_token` when `update_done`, then ends the
// program; otherwise, or when the start fails, tells the player and ends.
void LaunchGame(qlx::Runtime& runtime, bool update_done, const std::string& launch_token);

// Runs a window event or the program entry; a failure that reaches the top
// ends the program with the run-time error report.
void RunTopLevel(qlx::Runtime& runtime, const std::function<void()>& body);

// The run-time error report: a message box naming the error, then the end of
// the program with a non-zero exit status.
[[noreturn]] void ReportRuntimeError(qlx::Runtime& runtime, const qlx::Failure& failure);

}  // namespace qlx::core
