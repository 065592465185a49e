// The launcher's way out: the end of the program, the launch of the game, and
// the top-level failure report. The update run (core/update_run.h) and the
// window's actions (built by app/) end through these.
#pragma once

#include <functional>
#include <string>

#include "platform/failure.h"
#include "platform/runtime.h"

namespace qlx::core {

// Names of the files the launcher keeps in its program folder.
inline constexpr const char* kConfigFile = "Config.ini";
inline constexpr const char* kManifestCopy = "tmpInfo.dat";
inline constexpr const char* kGameExecutable = "TirvaloQLX.exe";
// The record kept beside a partial archive (INI): [Download]
// Atualizacao=<update number>, Arquivo='<archive name>' and, in an unsigned
// build, Validador='<ETag or Last-Modified>' of the answer it came from.
// Present only while an archive download is unfinished.
inline constexpr const char* kDownloadRecord = "tmpDownload.ini";

// Full path of a file in the program folder.
std::string ProgramFile(qlx::Runtime& runtime, const std::string& name);

// Deletes tmpInfo.dat when present (and the signature copy of a run closed
// while fetching it) and ends the program. Returns (by raising) only when the
// deletion of tmpInfo.dat fails.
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
