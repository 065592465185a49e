// RAR extraction: opens one archive through the RAR library and extracts, tests
// or lists every entry, turning the library's result codes into messages.
//
// Entries are written under the program folder only. An entry that would land
// elsewhere (absolute names, drive letters, "..", ":" streams, links that point
// outside, names that pass through a link) is refused and the archive counts as
// failed. Each file is written under a temporary name beside its destination and
// renamed into place when whole, so an interrupted extraction never leaves a
// half-written file under an entry's name.
//
// GUI thread only; pumps no window messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qlx::archive {

inline constexpr std::int32_t kModeExtract = 0;
inline constexpr std::int32_t kModeTest = 1;
inline constexpr std::int32_t kModeList = 2;

// Opens `archivePath` and walks all its entries in `mode` (extract, test or
// list); `password` empty for none. Returns once the archive is processed and
// closed. A failure with a message of its own shows it and ends the program
// through the installed CloseLauncher. Every other failure raises qlx::Failure:
//   FileNotFound / PermissionDenied  the archive could not be deleted after a failed open
//   LibraryMissing                    no RAR library can serve (only with a test provider)
//   BadArchive                        an open code without a message, an entry
//                                     refused or failed without a message, or a
//                                     walk that ended before the archive's end.
// After a failed open the archive file is deleted before anything is shown.
void ExtractArchive(std::int32_t mode, const std::string& archivePath, const std::string& password);

// For an open result with a message: shows it (naming the archive where it
// does) and calls CloseLauncher. Any other code: returns without a message.
void ShowOpenError(std::uint32_t code, const std::string& archivePath);

// The same for a per-entry result code; these messages name no path.
void ShowProcessError(std::uint32_t code);

// The way out of the program that the messages above take (the launcher's
// CloseLauncher). Until one is installed, the program ends through the
// runtime services' EndProgram.
void SetCloseLauncher(std::function<void()> closeLauncher);

}  // namespace qlx::archive
