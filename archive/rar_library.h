// The RAR library behind one interface, with two providers of the same contract:
// libunrar bound by name at run time, and a reader on libarchive used when
// libunrar cannot be loaded. The extraction module drives whichever serves.
//
// Contract (that of the UnRAR library's extended functions, in the program's
// own types): OpenArchive fills `info` (result 0 = opened; otherwise a result
// code, and the handle must not be used) and, when it can read it whole, the
// archive comment. ReadHeader returns 0 and fills the header, or the walk's end
// status (ERAR_END_ARCHIVE at the end). ProcessFile handles the current entry:
// RAR_SKIP, RAR_TEST (reads and checks, writes nothing) or RAR_EXTRACT to the
// full path `dest_name`; `dest_path` is the extraction's root folder. A failed
// entry leaves the archive failed: the next ReadHeader returns the same code.
// CloseArchive releases the handle. Not thread-safe; the GUI thread is the only caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qlx::archive {

// Open modes.
inline constexpr std::uint32_t RAR_OM_LIST = 0;
inline constexpr std::uint32_t RAR_OM_EXTRACT = 1;

// Operations of ProcessFile.
inline constexpr int RAR_SKIP = 0;
inline constexpr int RAR_TEST = 1;
inline constexpr int RAR_EXTRACT = 2;

// Result codes (open results, header-read end statuses, per-entry results):
// the UnRAR library's, which the libarchive provider gives for what it meets.
inline constexpr int ERAR_SUCCESS = 0;
inline constexpr int ERAR_END_ARCHIVE = 10;
inline constexpr int ERAR_NO_MEMORY = 11;
inline constexpr int ERAR_BAD_DATA = 12;
inline constexpr int ERAR_BAD_ARCHIVE = 13;
inline constexpr int ERAR_UNKNOWN_FORMAT = 14;
inline constexpr int ERAR_EOPEN = 15;
inline constexpr int ERAR_ECREATE = 16;
inline constexpr int ERAR_ECLOSE = 17;
inline constexpr int ERAR_EREAD = 18;
inline constexpr int ERAR_EWRITE = 19;
inline constexpr int ERAR_SMALL_BUF = 20;
inline constexpr int ERAR_UNKNOWN = 21;
inline constexpr int ERAR_MISSING_PASSWORD = 22;
inline constexpr int ERAR_EREFERENCE = 23;
inline constexpr int ERAR_BAD_PASSWORD = 24;

// True for the codes that mean a password is missing or wrong.
inline bool PasswordCode(int code) { return code == ERAR_MISSING_PASSWORD || code == ERAR_BAD_PASSWORD; }

// Flags of an entry header.
inline constexpr std::uint32_t RHDF_SPLITBEFORE = 0x01;  // the data begins in an earlier volume
inline constexpr std::uint32_t RHDF_SPLITAFTER = 0x02;   // the data goes on in a later volume
inline constexpr std::uint32_t RHDF_ENCRYPTED = 0x04;
inline constexpr std::uint32_t RHDF_SOLID = 0x10;
inline constexpr std::uint32_t RHDF_DIRECTORY = 0x20;

// What an entry makes besides a file or a folder (the archive's
// file-system redirection record).
enum class Redirection : std::uint32_t {
  None = 0,
  UnixSymlink = 1,
  WindowsSymlink = 2,
  Junction = 3,
  HardLink = 4,
  FileCopy = 5,
};

struct ArchiveInfo {
  std::uint32_t result = 0;             // 0 = opened
  bool volume = false;                  // the archive is one volume of a set
  std::optional<std::string> comment;   // the archive comment, when read whole
};

struct EntryHeader {
  std::string name;                     // the stored name, UTF-8, whole
  bool whole_name = true;               // false when the library could give only a cut name
  std::uint32_t flags = 0;              // RHDF_*
  std::uint64_t unpacked_size = 0;      // as the header declares it
  Redirection redirection = Redirection::None;
  std::string redirection_target;       // UTF-8, as stored
};

struct OpenRequest {
  std::string path;                     // the archive
  std::uint32_t mode = RAR_OM_EXTRACT;  // RAR_OM_LIST or RAR_OM_EXTRACT
  // Called while an entry's data is tested or extracted, after each block of
  // it. It may raise (or end the program); the provider then stops the entry
  // and lets the exception pass out of ProcessFile once the library is out of
  // the way. Null for none.
  std::function<void()> on_data;
};

class Library {
 public:
  virtual ~Library() = default;
  virtual void* OpenArchive(const OpenRequest& request, ArchiveInfo& info) = 0;
  virtual void SetPassword(void* handle, const std::string& password) = 0;
  virtual int ReadHeader(void* handle, EntryHeader& header) = 0;
  virtual int ProcessFile(void* handle, int operation, const std::string& dest_path, const std::string& dest_name) = 0;
  virtual int CloseArchive(void* handle) = 0;
  // "libunrar (<where>)" or "libarchive".
  virtual std::string Name() const = 0;
  // True for a library that may work for long between two of its callbacks
  // (the UnRAR library closing a large file it wrote): the extraction then
  // writes large entries through it on a worker thread while the window is
  // pumped. The project's own libarchive provider calls back after every
  // block and stays on the GUI thread, where it is faster.
  virtual bool WorksUnseen() const { return false; }
};

// libunrar from the first candidate that loads (a path or a bare name looked
// up on the system's library path), with its exports bound. Raises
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

// The provider serving this process, chosen once at the first call:
// libunrar when it loads whole, else the fallback. Raises
// LibraryMissing when neither can serve; the choice, or its failure, is never
// made again in the process.
Library& ActiveLibrary();

// Unloads the chosen library and makes libunrar at `library_path` the choice.
// Raises LibraryMissing when it does not load whole; the choice is then made
// again at the next ActiveLibrary.
void ChooseLibrary(const std::string& library_path);

// Both libraries convert names with the C library's multibyte functions, so
// non-ASCII names need a UTF-8 character type (LC_CTYPE). Sets it once when the
// environment gives none; the program uses no other locale category.
void UseUtf8CharacterType();

// Tests: serve `library` (not owned) instead; null returns to the process's choice.
void UseLibraryForTesting(Library* library);

}  // namespace qlx::archive
