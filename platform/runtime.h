// Runtime services of the platform: message boxes, the program folder, the
// plain-file lookup, deletion, binary writing, process start, the working
// folder, the message pump and the end of the program. One interface; the real
// implementation is chosen by file name (runtime_posix.cpp, runtime_win.cpp),
// tests use a fake. The program installs its runtime once (InstallServices) and
// hands the same one to the update run; what lies below the run (the
// extraction, the pumping worker) reaches it through Services().
//
// Every service runs on the GUI thread and reports a failure by throwing
// qlx::Failure. Paths are full paths; names inside the program folder match
// without regard to letter case (see paths.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace qlx {

inline constexpr const char* kAppTitle = "QLX Launcher";

enum class MsgIcon { Critical, Information };

// Thrown by a test runtime's EndProgram. It derives from nothing the update run
// catches, so it passes every failure handler untouched.
struct ProgramEnded {
  int exit_code;
};

// How much of an existing file OpenBinary keeps: its first `count` bytes stay,
// whatever lies beyond them is cut off, and writing goes on at `count`.
// KeepBytes{0} starts the file empty.
struct KeepBytes {
  std::uint64_t count = 0;
};

// A file opened for binary writing. Writes go to the current position; the
// object closes the file when destroyed.
class BinaryFile {
 public:
  virtual ~BinaryFile() = default;
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  virtual void Close() = 0;
};

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Modal box with one OK button; returns when the user has closed it. The
  // title defaults to the application title. Title and text also go to
  // standard error, one line per box.
  virtual void MessageBox(const std::string& text, MsgIcon icon,
                          const std::string& title = kAppTitle) = 0;

  // Full path of the folder holding the launcher's executable, no trailing separator.
  virtual std::string ProgramFolder() = 0;

  // Full path the launcher's executable was started from (its name may have
  // changed since). By default the program folder's ProgramFileName().
  virtual std::string ProgramPath();

  // True when the path names a plain file: no folder, no hidden or system file.
  // The last name matches without regard to letter case.
  virtual bool FindPlainFile(const std::string& path) = 0;

  // Removes the file; fails when it does not exist, is read-only or cannot be removed.
  virtual void DeleteFile(const std::string& path) = 0;

  // Opens the path for binary writing (a download's destination). A missing
  // file is created. An existing file keeps its first `keep.count` bytes, loses
  // the rest, and writing goes on after them; it must hold at least that many
  // (else PathFileAccess).
  // Links are never written through: a symbolic link (on Windows any reparse
  // point) standing at the path is removed and a new file made in its place, and
  // a file that has other hard links is replaced by a new one when nothing of it
  // is kept (kept bytes of a file linked elsewhere fail with PathFileAccess).
  // The file stays readable by others while it is open (the update run hashes
  // the kept bytes of a resumed archive on a worker thread while the rest is
  // appended). Fails for a folder or another kind of entry that is not a file,
  // a read-only file, or a missing folder. Kinds: FileNotFound (missing folder),
  // PermissionDenied (read-only file or folder), DiskFull (no room, on a write),
  // PathFileAccess (anything else).
  virtual std::unique_ptr<BinaryFile> OpenBinary(const std::string& path, KeepBytes keep) = 0;

  // Bytes that the user may still write on the disk that holds `folder` (the
  // quota counted). Fails when the folder cannot be examined.
  virtual std::uint64_t FreeSpace(const std::string& folder) = 0;

  // Starts the executable with the given arguments (each passed as one
  // argument, whatever it holds) in a normal, activated window, and returns
  // at once without waiting. Fails when the executable cannot be started.
  virtual void StartProcess(const std::string& executable,
                            const std::vector<std::string>& arguments) = 0;

  // Makes `path` the process's current folder, from which relative paths (the
  // entries of an update archive) are resolved. Fails when the folder does not
  // exist (FileNotFound) or cannot be entered (PermissionDenied, PathFileAccess).
  virtual void SetWorkingFolder(const std::string& path) = 0;

  // Handles every pending window message, running the window's events.
  virtual void PumpMessages() = 0;

  // Sleeps at most `max_wait_ms` or until a window message arrives. Lets a
  // caller that waits for a socket keep the window alive without busy looping.
  virtual void WaitForMessages(int max_wait_ms) = 0;

  // Ends the process at once. Nothing after the call runs; open files are closed.
  [[noreturn]] virtual void EndProgram(int exit_code) = 0;
};

// The file name the launcher's program is installed under on this platform:
// "qlx-launcher" here, "qlx-launcher.exe" on Windows.
const char* ProgramFileName();

// The services the program runs with. Installed once at start-up (the real
// program) or per test (the fake); the launcher's modules reach them here.
Runtime& Services();
void InstallServices(Runtime* runtime);

// The window's part of the real runtime: how a message box is presented and
// how window messages are pumped. The program installs these once its window
// toolkit is up; until then boxes go to standard error only and pumping does nothing.
struct WindowHooks {
  std::function<void(const std::string& text, MsgIcon icon, const std::string& title)> show_message;
  std::function<void()> pump;
  std::function<void(int max_wait_ms)> wait;
};

// The real runtime of this platform.
std::unique_ptr<Runtime> MakePlatformRuntime(WindowHooks hooks = {});

}  // namespace qlx
