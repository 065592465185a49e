// One launcher per program folder. A player who starts the launcher twice
// (two double clicks) must not get a second run writing the same files beside
// the first: the second start asks who holds the folder and ends, and the
// program brings the holder's window forward (ui/window_surface.h).
//
// The claim lasts as long as the returned object, never past the process's
// end, and is never passed to a process the holder starts (the game). A
// process the holder started itself (the new launcher an update brings, which
// takes over from it) shares the claim and keeps the folder once the holder
// has ended. One implementation per platform: single_instance_posix.cpp (an
// abstract local socket named for the folder: no file in the folder, gone with
// the process), single_instance_win.cpp (a named mutex, and the holder's
// process id beside it in a named mapping).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qlx {

class FolderClaim {
 public:
  virtual ~FolderClaim() = default;
};

struct ClaimResult {
  // Null when another process holds the folder. A claim that could not be
  // made for want of the system's means holds nothing but is given all the
  // same: the launcher then runs as it always did.
  std::unique_ptr<FolderClaim> claim;
  // The process that holds the folder, when the claim was refused and it is
  // known; 0 otherwise.
  std::uint32_t holder = 0;
};

// Claims `program_folder` (a full path, as Runtime::ProgramFolder gives it)
// for this process. Raises nothing.
ClaimResult ClaimProgramFolder(const std::string& program_folder);

}  // namespace qlx
