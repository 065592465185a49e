// RAR extraction: opens one archive through the RAR library and extracts, tests
// or lists every entry, turning the library's result codes into messages.
//
// Before an extraction writes anything, the archive's headers are read once:
// one volume of a set, entries that need a password (none given), or entries
// that do not fit on the program folder's disk (Runtime::FreeSpace) end it.
//
// Entries are written under the program folder only. An entry that would land
// elsewhere (absolute names, drive letters, "..", ":" streams, links that point
// outside, names that pass through a link this archive made) is refused and the
// archive counts as failed; so are junctions, links where the platform makes
// none (ExtractionMakesLinks: Windows), hard links and copies of anything
// but a file this archive put there, and names the library or the file system
// cannot hold whole. Links that were in the program folder before are the
// player's and are followed. Each file is written under a temporary name in its
// folder and renamed into place when whole, so an interrupted extraction never
// leaves a half-written file under an entry's name.
//
// Called on the GUI thread. Window messages are pumped (Runtime::PumpMessages)
// before the work starts, between entries, and within an entry after each block
// of its data (libarchive's reads, a MiB of stored data copied, one write of
// the UnRAR library's, which is at most 4 MiB), and at least every 8 ms while
// the library writes an entry of 1 MiB or more on a worker thread, so the
// window answers while an archive unpacks. A window event may therefore run
// inside the extraction, the end of the program included: the entry being
// written then stays under the temporary name only (a test runtime's
// ProgramEnded unwinds and removes it), the files under entries' names are
// whole, and the next start extracts the update again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace qlx::archive {

inline constexpr std::int32_t kModeExtract = 0;
inline constexpr std::int32_t kModeTest = 1;
inline constexpr std::int32_t kModeList = 2;

// A failure of the extraction that has a message for the player: the texts of
// the open and entry tables below, "File header broken", an archive that is
// one volume of a set or needs a password. The caller shows `message()` in an
// error box and ends the program (the update run does). Of kind DiskFull when
// the entries need more room than the program folder's disk has: then
// `needed_bytes()` says how much must be free, and the caller words it.
// `file()` is the full path of the game file that could not be written or
// replaced ("File create error": a file the running game holds open, a folder
// that cannot be written), for the caller to name it; empty for the others.
class ExtractionFailure : public qlx::Failure {
 public:
  ExtractionFailure(std::string message, const std::string& detail, std::string file = {});
  explicit ExtractionFailure(std::uint64_t needed_bytes);
  const std::string& message() const noexcept { return message_; }
  std::uint64_t needed_bytes() const noexcept { return needed_bytes_; }
  const std::string& file() const noexcept { return file_; }

 private:
  std::string message_;
  std::uint64_t needed_bytes_ = 0;
  std::string file_;
};

// An archive with an entry refused as unsafe (see the opening comment), of
// kind BadArchive: its other entries were extracted all the same. `created()`
// names what it put where nothing stood before, files, links and folders, in
// the order it made them (a folder before what it holds), for the caller to
// remove in reverse: an entry that replaced a file is not named (removing it
// would take the player's file too).
class ArchiveRefused : public qlx::Failure {
 public:
  ArchiveRefused(const std::string& detail, std::vector<std::string> created);
  const std::vector<std::string>& created() const noexcept { return created_; }

 private:
  std::vector<std::string> created_;
};

// Opens `archivePath` and walks all its entries in `mode` (extract, test or
// list); `password` empty for none. Returns once the archive is processed and
// closed; the archive's comment, when it has one, is shown first in an
// information box. Every failure raises, after the archive is closed:
//   ExtractionFailure                 a failure with a message of its own (see above)
//   FileNotFound / PermissionDenied  the archive could not be deleted after a failed open
//   LibraryMissing                    no RAR library can serve (only with a test provider)
//   ArchiveRefused                    an entry refused (the others extracted)
//   BadArchive                        an open code without a message, an entry
//                                     refused or failed without a message, a
//                                     walk that ended before the archive's end,
//                                     or one that visited fewer (or more)
//                                     entries than the launcher's own scan of the
//                                     archive counts (ScanRar).
// After a failed open the archive file is deleted before anything is raised.
void ExtractArchive(std::int32_t mode, const std::string& archivePath, const std::string& password);

// The program's own files at the top of the program folder, as the caller
// names them (one file name each, matched without regard to case).
struct OwnFiles {
  // An entry naming one of these is refused (the archive counts as failed).
  std::vector<std::string> kept;
  // An entry naming one of these (the running program, the loaded RAR
  // library) is written as every other file, then put in place by
  // qlx::ReplaceInUseFile: the file there is renamed to its name followed by
  // `aside_suffix`, never written over. A link or folder of such a name is refused.
  std::vector<std::string> replaced;
  std::string aside_suffix;
  // An entry naming one of these (the running program) is written as every
  // other file and renamed to its name followed by `staged_suffix`: the file
  // at its name is left alone, for the caller to start the new one and let it
  // take the name once it runs. A link or folder of such a name is refused.
  std::vector<std::string> staged;
  std::string staged_suffix;
  // What UndoReplacements renames a new file to when it cannot be written
  // over (a new program that runs and hangs): its name followed by this.
  std::string undone_suffix;
  // True for a name at the top of the program folder that is the program's
  // own (its files, their copies and temporary names, any case). No entry may
  // make a folder of such a name: a folder entry of that name and every entry
  // whose first path component is one are refused, since the folder would
  // stand where the program writes or renames its file. Null for none.
  std::function<bool(const std::string&)> own_name;
};

// A file of OwnFiles::replaced that an extraction put in place.
struct Replacement {
  std::string path;        // the new file (for a staged one, its name followed by the staged suffix)
  std::string aside;       // the old one, when there was one (never for a staged file)
  std::uint64_t size = 0;  // the new file's size, as its header declares and as it was placed
  bool staged = false;     // placed beside the file of its name (OwnFiles::staged)
};

// ExtractArchive in extract mode with the program's own files guarded.
// Returns what replaced a file of `own.replaced`, in archive order. When the
// extraction fails (or the program ends in it), what it replaced is undone
// before the failure passes on: the program folder keeps the old program and
// library until an update is whole.
std::vector<Replacement> ExtractArchive(const std::string& archivePath, const OwnFiles& own);

// Puts the old files back in place of `replaced` (in reverse order): the old
// copy is renamed over the new file; where the new one cannot be written
// over, it is renamed to its name + `own.undone_suffix` first; a new file that
// had no old copy is removed (or renamed so). Raises nothing; false when a
// step failed (what could be put back is).
bool UndoReplacements(const std::vector<Replacement>& replaced, const OwnFiles& own);

// Unloads the RAR library the process chose (between two archives, never
// during one) and loads the one at `library_path` (the program folder's,
// which an update replaced) for the rest of the process. With
// `known_archive` (the archive that brought it), the new library must also
// extract that archive as the launcher's own scan reads it (archive/rar_scan.h:
// every file block read, each file's size and CRC32), a library that loads
// but reads nothing or opens nothing being no library. Raises LibraryMissing
// when it does not load whole or fails that proof; the caller then puts the
// old one back and loads it again.
void ReloadExtraction(const std::string& library_path, const std::string& known_archive = {});

// Chooses and loads the RAR library for the rest of the process: the first
// call does, later ones do nothing more. The update run calls it before it
// writes its first archive, so that no file an update brings is ever loaded as
// the library. Raises LibraryMissing when no library can serve.
void PrepareExtraction();

// For an open result with a message: raises the ExtractionFailure that carries
// it (naming the archive where it does). Any other code: returns.
void ShowOpenError(std::uint32_t code, const std::string& archivePath);

// The same for a per-entry result code; these messages name no path.
void ShowProcessError(std::uint32_t code);

}  // namespace qlx::archive
