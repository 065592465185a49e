// The launcher's way out: the end of the program, the launch of the game, and
// the top-level failure report. The update run (core/update_run.h) and the
// window's actions (built by app/) end through these.
#pragma once

#include <functional>
#include <string>
#include <vector>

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
// The launcher's program, under the name it is installed as on each platform
// (one manifest serves both).
inline constexpr const char* kProgramNames[] = {"qlx-launcher", "qlx-launcher.exe"};
// An old copy of the program or of the RAR library that an update replaced is
// kept beside it under its name followed by this, and removed at a later start.
inline constexpr const char* kAsideSuffix = ".qlx-old";
// A new file that had to be taken out again (the old one put back) and could
// not be removed at once is kept under its name followed by this until a later start.
inline constexpr const char* kUndoneSuffix = ".qlx-bad";
// A new program that an update brings is placed under its name followed by
// this, started from there, and takes the name once it has shown that it runs.
inline constexpr const char* kStagedSuffix = ".qlx-new";
// The record of a new program started to finish the update run (INI):
// [Launcher] Versao=<the number to record in Config.ini once it runs>. The new
// program answers by deleting it; the old one, when no answer came in time,
// deletes it first, and the one whose deletion succeeds decides.
inline constexpr const char* kSwapRecord = "tmpLauncher.ini";

// The files at the top of the program folder that the launcher alone writes
// and deletes: Config.ini, tmpInfo.dat, tmpInfo.sig, tmpDownload.ini,
// tmpLauncher.ini, the keys file copies, Confianca.ini (what a signing build
// keeps of the lists it took), the temporary names of their atomic replacement, and the copies kept under
// kAsideSuffix and kUndoneSuffix. No archive name, archive entry or download record may name one.
std::vector<std::string> KeptFileNames();

// The files an update may replace, and only by moving the one there aside
// (qlx::ReplaceInUseFile): the program, under either platform's name, and the
// RAR library under this platform's names.
std::vector<std::string> ReplacedFileNames();

// True when `name` (one file name, matched without regard to case) is one of
// the launcher's own files above, the game executable, or ends in kAsideSuffix.
bool IsLauncherFileName(const std::string& name);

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
