// The launcher's life cycle and its module state: start-up, the way out of the
// program, the launch of the game, and the version reading.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/failure.h"
#include "platform/http_transfer.h"
#include "core/launcher_window.h"

namespace qlx::core {

// True once the game may be started.
extern bool UpdateDone;

// Number of the next update to apply, read at start-up. 0 counts as 1; 256
// means every update up to 255 has been applied.
extern std::uint16_t LocalVersion;

// Archive file names of the pending updates, indexed by update number (1..255).
extern std::array<std::string, 256> UpdateFiles;

// Where the manifest and the archives are fetched from; ends with "/updateqlx/".
// Starts as the build setting; tests point it at their own server.
extern std::string UpdateBaseUrl;

// The main window once it exists (owned by the window toolkit or the test).
extern qlx::LauncherWindow* main_window;

// *main_window; fails (InvalidProcedureCall) while there is none.
qlx::LauncherWindow& Window();

// The HTTP transfer control the downloads go through (CorvelUpdater). The
// program builds it from the window's stored settings and sets it before the
// update run; a test sets its own. Not owned here.
extern qlx::HttpTransfer* corvel_updater;

// *corvel_updater; fails (InvalidProcedureCall) when none is set.
qlx::HttpTransfer& CorvelUpdater();

// Names of the files the launcher keeps in its program folder.
inline constexpr const char* kConfigFile = "Config.ini";
inline constexpr const char* kManifestCopy = "tmpInfo.dat";
inline constexpr const char* kGameExecutable = "TirvaloQLX.exe";

// Full path of a file in the program folder.
std::string ProgramFile(const std::string& name);

// Process entry: reads the installed version and then creates and shows the
// main window through `show_main_window`, whose load event runs the update.
void Main(const std::function<void()>& show_main_window);

// Deletes tmpInfo.dat when present and ends the program. Returns (by raising)
// only when the deletion fails.
[[noreturn]] void CloseLauncher();

// Starts the game with the launch token once the update is done, then ends the
// program; otherwise, or when the start fails, tells the player and ends.
void LaunchGame();

// Selector 1: the installed version (Config.ini), 0..256. Selector 2: the last
// update on the server (tmpInfo.dat), 0..255. Any other selector: 0.
std::uint16_t ReadVersion(std::uint8_t selector);

// Runs a window event or the program entry; a failure that reaches the top
// ends the program with the run-time error report.
void RunTopLevel(const std::function<void()>& body);

// The run-time error report: a message box naming the error, then the end of
// the program with a non-zero exit status.
[[noreturn]] void ReportRuntimeError(const qlx::Failure& failure);

// Resets the module state to what it is at program start.
void ResetState();

}  // namespace qlx::core
