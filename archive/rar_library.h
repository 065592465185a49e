// The RAR library behind one interface, with two providers of the same contract:
// libunrar bound by name at run time, and a reader on libarchive used when
// libunrar cannot be loaded. The extraction module drives whichever serves.
//
// Contract (that of libunrar's five functions): OpenArchive fills OpenResult
// (0 = opened; otherwise a result code, and the handle must not be used) and,
// when it can read it, the archive comment (CmtState 1 = read whole).
// ReadHeader returns 0 and fills the record, or the walk's end status
// (ERAR_END_ARCHIVE at the end). ProcessFile handles the current entry:
// RAR_SKIP, RAR_TEST (reads and checks, writes nothing) or RAR_EXTRACT to the
// full path `dest_name`, creating missing folders. CloseArchive releases the
// handle. A failed entry leaves the archive failed: the next ReadHeader returns
// the same code. Not thread-safe; the GUI thread is the only caller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/unrar_abi.h"

namespace qlx::archive {

class Library {
 public:
  virtual ~Library() = default;
  virtual void* OpenArchive(RAROpenArchiveData* data) = 0;
  virtual void SetPassword(void* handle, char* password) = 0;
  virtual int ReadHeader(void* handle, RARHeaderData* header) = 0;
  virtual int ProcessFile(void* handle, int operation, char* dest_path, char* dest_name) = 0;
  virtual int CloseArchive(void* handle) = 0;
  // "libunrar (<where>)" or "libarchive".
  virtual std::string Name() const = 0;
};

// libunrar from the first candidate that loads (a path or a bare name looked
// up on the system's library path), with all five exports bound. Raises
// LibraryMissing when no candidate loads or the one that loads lacks an export.
std::unique_ptr<Library> LoadUnrar(const std::vector<std::string>& candidates);

// Where libunrar is looked for: the program folder first, then the system's
// library path under the names the platform gives it (UnrarLibraryNames).
std::vector<std::string> UnrarCandidates(const std::string& program_folder);

// The provider on libarchive. It reads RAR 5 (solid too) and non-solid RAR 4;
// solid RAR 4 and encrypted entries fail with a result code.
std::unique_ptr<Library> MakeLibarchiveLibrary();

// The provider used when libunrar cannot be loaded: libarchive on Linux
// (libarchive_library.cpp). Windows has no second RAR reader
// (fallback_none_win.cpp): it raises LibraryMissing, so the extraction fails
// and the update is not recorded.
std::unique_ptr<Library> MakeFallbackLibrary();

// The provider serving this process, chosen once at the first call that
// succeeds: libunrar when it loads whole, else the fallback.
Library& ActiveLibrary();

// Both libraries convert entry names with the C library's multibyte functions,
// so non-ASCII names need a UTF-8 character type (LC_CTYPE). Sets it once when
// the environment gives none; the program uses no other locale category.
void UseUtf8CharacterType();

// Tests: serve `library` (not owned) instead; null returns to the process's choice.
void UseLibraryForTesting(Library* library);

}  // namespace qlx::archive
