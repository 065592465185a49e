// Updates of the launcher itself: what an archive may do to the launcher's own
// files, the old copies an update leaves beside the program and the RAR
// library, and loading the library again once an update replaced it.
#pragma once

#include <vector>

#include "archive/extract.h"
#include "platform/runtime.h"

namespace qlx::core {

// The extraction's guard of the launcher's own files (core/launcher.h): entries
// naming KeptFileNames are refused, those naming ReplacedFileNames replace the
// file by renaming the old one to its name + kAsideSuffix.
qlx::archive::OwnFiles GuardedOwnFiles();

// After an archive (whose `replaced` files are in place): when it replaced the
// RAR library beside the program, the library is unloaded and the new one
// loaded for the next archive. When the new one does not load whole, what the
// archive replaced is put back, the old library loaded again, and the
// failure passes on (the update is not recorded).
void LoadReplacedLibrary(const std::vector<qlx::archive::Replacement>& replaced);

// Removes the old copies (kAsideSuffix) and undone files (kUndoneSuffix) that
// an earlier update left beside the program and the library. One that cannot
// go yet (still running, read-only) stays for a later start. Raises nothing.
void RemoveOldCopies(qlx::Runtime& runtime);

}  // namespace qlx::core
