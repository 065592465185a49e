#include "archive/extract.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "archive/crc32.h"
#include "archive/rar_library.h"
#include "archive/rar_scan.h"
#include "archive/safe_destination.h"
#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/pumping_worker.h"
#include "platform/runtime.h"

namespace fs = std::filesystem;

namespace qlx::archive {

namespace {

constexpr std::size_t kCopyBlock = 1 << 20;

[[noreturn]] void ShowError(const std::string& text) { throw ExtractionFailure(text, text); }

// The create error for one game file that cannot be written or replaced.
[[noreturn]] void ShowCreateError(const std::string& path) {
  throw ExtractionFailure("File create error", "File create error: " + path, path);
}

[[noreturn]] void ShowVolumeError(const std::string& archivePath) {
  ShowError(archivePath + " é uma parte de um arquivo dividido em volumes e não pode ser extraído sozinho.");
}

[[noreturn]] void ShowPasswordError(const std::string& archivePath) {
  ShowError("O arquivo " + archivePath + " está protegido por senha e não pode ser extraído.");
}


void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove_all(qlx::NativePath(path), ec);
}

// The window answers while the RAR library works: its call (loading it,
// writing an entry of kWorkerFromBytes or more through a library that
// WorksUnseen) runs on a qlx::PumpingWorker, and this (the GUI) thread pumps
// window messages at least every PumpingWorker::kPumpSliceMs, and once after
// each block of data the library reports while the worker waits (its
// HandOver, so a pump still finds the entry part written, as when the library
// called back on this thread). Between its callbacks the UnRAR library may
// work for a long time without a word: under Wine on an ext4 disk, closing the
// 256 MiB file it had written took 114 ms, and loading unrar.dll about 60 ms.
// A worker is not free: on Linux it cost the libarchive provider about 40 ms
// more for 256 MiB written to memory, so that provider (which calls back after
// every block) stays on the GUI thread.
//
// Entries declared smaller than this are written on the GUI thread.
constexpr std::uint64_t kWorkerFromBytes = 1 << 20;

// The archive handle, closed when the walk ends; also when the walk is left by
// a failure or by the end of the program in a test runtime, where the real
// program would have ended instead.
struct OpenArchive {
  Library& library;
  void* handle;
  std::string temporary;  // the entry being written, removed if the walk is left
  ~OpenArchive() {
    if (!temporary.empty()) RemoveQuietly(temporary);
    if (handle != nullptr) library.CloseArchive(handle);
  }
  int Close() {
    void* h = handle;
    handle = nullptr;
    return library.CloseArchive(h);
  }
};

// Opens the archive; after a failed open the archive file is deleted, then the
// failure is raised (with its message when it has one).
void* Open(Library& library, const OpenRequest& request, ArchiveInfo& info) {
  void* handle = library.OpenArchive(request, info);
  if (info.result != 0) {
    // The handle is not valid after a failed open: it is never used.
    qlx::Services().DeleteFile(request.path);
    ShowOpenError(info.result, request.path);
    if (PasswordCode(static_cast<int>(info.result))) ShowPasswordError(request.path);
    qlx::Raise(qlx::ErrorKind::BadArchive,
               request.path + ": the RAR library could not open it (code " + std::to_string(info.result) + ")");
  }
  return handle;
}

// Before an extraction writes anything: the archive must be whole in itself
// (not one volume of a set), readable without a password unless one is given,
// and its entries must fit on the program folder's disk.
void Survey(Library& library, const std::string& archivePath, const std::string& password, const std::string& root) {
  ArchiveInfo info;
  OpenArchive arc{library, Open(library, {archivePath, RAR_OM_LIST, nullptr}, info), {}};
  if (info.volume) ShowVolumeError(archivePath);
  if (!password.empty()) library.SetPassword(arc.handle, password);
  std::uint64_t needed = 0;
  EntryHeader header;
  int status = library.ReadHeader(arc.handle, header);
  while (status == ERAR_SUCCESS) {
    if ((header.flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER)) != 0) ShowVolumeError(archivePath);
    if ((header.flags & RHDF_ENCRYPTED) != 0 && password.empty()) ShowPasswordError(archivePath);
    if ((header.flags & RHDF_DIRECTORY) == 0 && header.redirection == Redirection::None)
      needed += std::min(header.unpacked_size, std::numeric_limits<std::uint64_t>::max() - needed);
    const int skipped = library.ProcessFile(arc.handle, RAR_SKIP, "", "");
    if (skipped != ERAR_SUCCESS) {
      ShowProcessError(static_cast<std::uint32_t>(skipped));
      if (PasswordCode(skipped)) ShowPasswordError(archivePath);
      qlx::Raise(qlx::ErrorKind::BadArchive, archivePath + ": entry \"" + header.name + "\" failed with code " +
                                                 std::to_string(skipped) + " while listing");
    }
    status = library.ReadHeader(arc.handle, header);
    qlx::Services().PumpMessages();
  }
  arc.Close();
  if (status == ERAR_BAD_DATA) ShowError("File header broken");
  if (PasswordCode(status)) ShowPasswordError(archivePath);
  if (status != ERAR_END_ARCHIVE)
    qlx::Raise(qlx::ErrorKind::BadArchive, archivePath + ": listing its entries ended with code " + std::to_string(status));
  if (needed > qlx::Services().FreeSpace(root)) throw ExtractionFailure(needed);
}

// Copies a file the extraction placed, for a hard link or a file copy: the
// entry gets data of its own, never shared with another name.
bool CopyPlacedFile(const std::string& from, const std::string& to, const std::function<void()>& on_data) {
  std::ifstream in(qlx::NativePath(from), std::ios::binary);
  std::ofstream out(qlx::NativePath(to), std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  std::vector<char> buffer(kCopyBlock);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize n = in.gcount();
    if (n > 0 && !out.write(buffer.data(), n)) return false;
    if (on_data) on_data();
  }
  if (!in.eof()) return false;
  out.close();
  return static_cast<bool>(out);
}

// Where an entry that replaces one of the program's own files goes.
struct OwnPlacement {
  std::string target;  // empty for every other entry
  std::string aside;   // where the file at `target` is kept
  bool staged = false;
};

// Moves an extracted entry from its temporary name to its destination.
// Returns a result code: ERAR_BAD_DATA for a file whose data ends before the
// size its header declares (or goes beyond it), whatever the library made of
// it; success with `problem` set when the entry is refused. Raises the create
// error when the destination cannot take it.
int Settle(const std::string& temporary, const Destination& dest, const EntryHeader& header, DestinationMap& map,
           std::string& problem, const OwnPlacement& own) {
  std::error_code ec;
  // Paths reach the file system in its own form (UTF-16 on Windows), never
  // through a narrow code page.
  const fs::path native = qlx::NativePath(temporary);
  const auto type = fs::symlink_status(native, ec).type();
  switch (type) {
    case fs::file_type::symlink: {
      const std::string target = qlx::Utf8Path(fs::read_symlink(native, ec));
      if (ec || !LinkStaysInside(target, dest.depth) || (dest.under_link && ClimbsUp(target))) {
        RemoveQuietly(temporary);
        problem = "link to " + target + " points outside the program folder";
        return ERAR_SUCCESS;
      }
      break;
    }
    case fs::file_type::regular:
      if (header.redirection == Redirection::None && fs::file_size(native, ec) != header.unpacked_size)
        return ERAR_BAD_DATA;
      break;
    case fs::file_type::not_found:
      problem = "the RAR library made nothing for it";
      return ERAR_SUCCESS;
    default:
      RemoveQuietly(temporary);
      problem = "not a file or a link";
      return ERAR_SUCCESS;
  }
  if (!own.target.empty()) {
    // One of the program's own files, maybe running or loaded: renamed aside, never written over.
    try {
      qlx::ReplaceInUseFile(temporary, own.target, own.aside);
    } catch (const qlx::Failure&) {
      // A staged program that security software removed the moment it was
      // moved into place: the move's last step fails with nothing left at
      // either name. The hand-over finds it gone and leaves the release out.
      if (own.staged && fs::symlink_status(native, ec).type() == fs::file_type::not_found &&
          fs::symlink_status(qlx::NativePath(own.target), ec).type() == fs::file_type::not_found)
        return ERAR_SUCCESS;
      RemoveQuietly(temporary);
      ShowCreateError(own.target);
    }
    if (own.staged) {
      qlx::RunnableLike(own.target, dest.path);  // a program to start, as the one it is to replace
      return ERAR_SUCCESS;  // nothing was placed at the entry's own name
    }
  } else {
    fs::rename(native, qlx::NativePath(dest.path), ec);
    if (ec) {
      RemoveQuietly(temporary);
      ShowCreateError(dest.path);
    }
  }
  map.Placed(dest, type);
  return ERAR_SUCCESS;
}

// Why an entry may not land on one of the program's own files; empty when it
// may. Fills `placement` for an entry of OwnFiles::replaced or ::staged.
std::string OwnFileRefusal(const EntryHeader& header, const Destination& dest, const OwnFiles& own,
                           OwnPlacement& placement) {
  if (own.own_name && (dest.depth != 0 || (header.flags & RHDF_DIRECTORY) != 0)) {
    const std::string& top = dest.depth != 0 ? dest.folders.front() : dest.path;
    if (own.own_name(qlx::Utf8Path(qlx::NativePath(top).filename())))
      return "a folder at the name of one of the launcher's own files";
  }
  if (dest.depth != 0) return {};
  const std::string name = qlx::Utf8Path(qlx::NativePath(dest.path).filename());
  for (const std::string& kept : own.kept)
    if (qlx::NamesEqual(name, kept)) return "one of the launcher's own files";
  const bool plain_file = header.redirection == Redirection::None && (header.flags & RHDF_DIRECTORY) == 0;
  for (const std::string& replaced : own.replaced) {
    if (!qlx::NamesEqual(name, replaced)) continue;
    if (!plain_file) return "a link or folder in place of the launcher's own file";
    placement = {dest.path, dest.path + own.aside_suffix, false};
    return {};
  }
  for (const std::string& staged : own.staged) {
    if (!qlx::NamesEqual(name, staged)) continue;
    if (!plain_file) return "a link or folder in place of the launcher's own file";
    // A staged copy left by an earlier update (a new program that hangs may
    // still run it) is renamed away as an undone one.
    placement = {dest.path + own.staged_suffix, dest.path + own.undone_suffix, true};
    return {};
  }
  return {};
}

// Extracts one entry; returns the library's result code. A refused entry is
// skipped, with the reason added to `problems`.
int ExtractEntry(Library& library, OpenArchive& arc, DestinationMap& map, const EntryHeader& header,
                 qlx::PumpingWorker& worker, const std::function<void()>& on_data, std::vector<std::string>& problems,
                 const OwnFiles& own, std::vector<Replacement>& replaced, std::vector<std::string>& created) {
  const Destination dest = map.Map(header.name);
  Destination source;
  OwnPlacement placement;
  std::string refusal = EntryRefusal(header, dest, map, &source, qlx::ExtractionMakesLinks());
  if (refusal.empty()) refusal = OwnFileRefusal(header, dest, own, placement);
  if (!refusal.empty()) {
    problems.push_back("refused entry \"" + header.name + "\": " + refusal);
    return library.ProcessFile(arc.handle, RAR_SKIP, "", "");
  }
  // The folders this entry makes, for `created`.
  std::vector<std::string> made(dest.folders.begin() + static_cast<std::ptrdiff_t>(dest.existing_folders),
                                dest.folders.end());
  if ((header.flags & RHDF_DIRECTORY) != 0 && header.redirection == Redirection::None) {
    const int result = library.ProcessFile(arc.handle, RAR_SKIP, "", "");
    std::error_code ec;
    if (fs::status(qlx::NativePath(dest.path), ec).type() != fs::file_type::directory) made.push_back(dest.path);
    if (result == ERAR_SUCCESS && !map.MakeFolders(dest, /*itself=*/true)) ShowCreateError(dest.path);
    if (result == ERAR_SUCCESS) created.insert(created.end(), made.begin(), made.end());
    return result;
  }
  // Missing folders are made here, on the checked path, not left to the library.
  if (!map.MakeFolders(dest)) ShowCreateError(dest.path);
  created.insert(created.end(), made.begin(), made.end());
  arc.temporary = map.Temporary(dest.folders.empty() ? map.root() : dest.folders.back());
  int result = ERAR_SUCCESS;
  if (header.redirection == Redirection::HardLink || header.redirection == Redirection::FileCopy) {
    result = library.ProcessFile(arc.handle, RAR_SKIP, "", "");
    if (result == ERAR_SUCCESS && !CopyPlacedFile(source.path, arc.temporary, on_data)) {
      RemoveQuietly(arc.temporary);
      arc.temporary.clear();
      ShowCreateError(dest.path);
    }
  } else {
    const auto process = [&] { return library.ProcessFile(arc.handle, RAR_EXTRACT, map.root(), arc.temporary); };
    // A thread per entry costs more than a small entry's whole work.
    const bool aside = library.WorksUnseen() && header.unpacked_size >= kWorkerFromBytes;
    result = aside ? worker.Run(process) : process();
    if (result == ERAR_ECREATE) ShowCreateError(dest.path);  // its temporary beside it (the OpenArchive removes it)
  }
  std::string problem;
  std::error_code probe;
  const bool stood = fs::symlink_status(qlx::NativePath(dest.path), probe).type() != fs::file_type::not_found;
  if (result == ERAR_SUCCESS) result = Settle(arc.temporary, dest, header, map, problem, placement);
  if (result == ERAR_SUCCESS && problem.empty() && placement.target.empty() && !stood) created.push_back(dest.path);
  if (result == ERAR_SUCCESS && problem.empty() && !placement.target.empty()) {
    std::error_code ec;
    const bool kept = !placement.staged && fs::exists(qlx::NativePath(placement.aside), ec);
    replaced.push_back({placement.target, kept ? placement.aside : std::string(), header.unpacked_size, placement.staged});
  }
  if (result != ERAR_SUCCESS) RemoveQuietly(arc.temporary);
  if (!problem.empty()) problems.push_back("refused entry \"" + header.name + "\": " + problem);
  arc.temporary.clear();
  return result;
}

}  // namespace

ExtractionFailure::ExtractionFailure(std::string message, const std::string& detail, std::string file)
    : qlx::Failure(qlx::ErrorKind::BadArchive, detail), message_(std::move(message)), file_(std::move(file)) {}

ArchiveRefused::ArchiveRefused(const std::string& detail, std::vector<std::string> created)
    : qlx::Failure(qlx::ErrorKind::BadArchive, detail), created_(std::move(created)) {}

ExtractionFailure::ExtractionFailure(std::uint64_t needed_bytes)
    : qlx::Failure(qlx::ErrorKind::DiskFull, "the entries need " + std::to_string(needed_bytes) + " bytes of free space"),
      needed_bytes_(needed_bytes) {}

void PrepareExtraction() {
  // Loading the library and what it imports took 60 ms or more under Wine: the
  // window answers meanwhile.
  qlx::PumpingWorker worker;
  worker.Run([] { (void)ActiveLibrary(); });
}

namespace {

// Size and CRC32 of the file at `path`; nullopt when it cannot be read whole.
std::optional<std::pair<std::uint64_t, std::uint32_t>> SizeAndCrc(const std::string& path) {
  std::ifstream in(qlx::NativePath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> buffer(kCopyBlock);
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    crc = Crc32(crc, buffer.data(), n);
    size += n;
  }
  if (!in.eof()) return std::nullopt;
  return std::make_pair(size, crc);
}

// Raises LibraryMissing unless the library serving now extracts `archive`
// as the launcher's own scan (ScanRar) reads it: every file block the scan
// counts is read, in order and no more, and each file's data (written to the
// extraction's temporary name in the program folder, then removed) has the
// size and CRC32 its block records.
void ProveLibrary(const std::string& archive) {
  Library& library = ActiveLibrary();
  auto fail = [&](const std::string& why) {
    qlx::Raise(qlx::ErrorKind::LibraryMissing, library.Name() + " does not extract " + archive +
                                                   " as the launcher reads it: " + why);
  };
  const RarScan scan = ScanRar(archive);
  if (!scan.complete || scan.files.empty()) fail("the launcher's scan cannot count its entries");
  const std::string root =
      qlx::Utf8Path(fs::absolute(qlx::NativePath(qlx::Services().ProgramFolder())).lexically_normal());
  ArchiveInfo info;
  void* handle = library.OpenArchive({archive, RAR_OM_EXTRACT, [] { qlx::Services().PumpMessages(); }}, info);
  if (info.result != 0) fail("it opens no archive (code " + std::to_string(info.result) + ")");
  OpenArchive arc{library, handle, {}};
  DestinationMap map(root);
  std::size_t read = 0;
  EntryHeader header;
  int status = library.ReadHeader(handle, header);
  for (; status == ERAR_SUCCESS; status = library.ReadHeader(handle, header)) {
    if (read >= scan.files.size()) fail("it reads more entries than the archive holds");
    const RarFile& file = scan.files[read++];
    const bool data = !file.directory && file.redirection == 0 && (header.flags & RHDF_DIRECTORY) == 0 &&
                      header.redirection == Redirection::None;
    const std::string entry = "entry " + std::to_string(read);
    if (!data) {
      const int skipped = library.ProcessFile(handle, RAR_SKIP, "", "");
      if (skipped != ERAR_SUCCESS) fail(entry + " fails with code " + std::to_string(skipped));
      continue;
    }
    arc.temporary = map.Temporary(root);
    RemoveQuietly(arc.temporary);
    const int result = library.ProcessFile(handle, RAR_EXTRACT, root, arc.temporary);
    if (result != ERAR_SUCCESS) fail(entry + " fails with code " + std::to_string(result));
    const auto got = SizeAndCrc(arc.temporary);
    RemoveQuietly(arc.temporary);
    arc.temporary.clear();
    if (!got || got->first != file.unpacked_size || (file.crc && got->second != *file.crc))
      fail(entry + "'s data is not what the archive records");
    qlx::Services().PumpMessages();
  }
  if (status != ERAR_END_ARCHIVE) fail("its walk ends with code " + std::to_string(status));
  if (read != scan.files.size())
    fail("it reads " + std::to_string(read) + " of the " + std::to_string(scan.files.size()) + " entries");
}

}  // namespace

void ReloadExtraction(const std::string& library_path, const std::string& known_archive) {
  qlx::PumpingWorker worker;
  worker.Run([&] { ChooseLibrary(library_path); });
  if (!known_archive.empty()) ProveLibrary(known_archive);
}

void ShowOpenError(std::uint32_t code, const std::string& archivePath) {
  switch (code) {
    case ERAR_NO_MEMORY: return ShowError("Não há memória disponível");
    case ERAR_BAD_DATA: return ShowError(archivePath + ": archive header broken");
    case ERAR_BAD_ARCHIVE: return ShowError(archivePath + " não é um arquivo .RAR");
    case ERAR_EOPEN: return ShowError("Não foi possível abrir " + archivePath);
    default: return;
  }
}

void ShowProcessError(std::uint32_t code) {
  switch (code) {
    case ERAR_BAD_DATA: return ShowError("CRC error");
    case ERAR_BAD_ARCHIVE: return ShowError("Bad volume");
    case ERAR_UNKNOWN_FORMAT: return ShowError("Unknown archive format");
    case ERAR_EOPEN: return ShowError("Volume open error");
    case ERAR_ECREATE: return ShowError("File create error");
    case ERAR_ECLOSE: return ShowError("File close error");
    case ERAR_EREAD: return ShowError("Read error");
    case ERAR_EWRITE: return ShowError("Write error");
    default: return;
  }
}

namespace {

void Walk(std::int32_t mode, const std::string& archivePath, const std::string& password, const OwnFiles& own,
          std::vector<Replacement>& replaced) {
  if (mode != kModeExtract && mode != kModeTest && mode != kModeList)
    qlx::Raise(qlx::ErrorKind::InvalidProcedureCall, "extraction mode " + std::to_string(mode));
  Library& library = ActiveLibrary();
  qlx::Services().PumpMessages();  // what the caller just showed is on screen before the work starts
  // Entries land under the program folder, whatever the process's current folder.
  const std::string root =
      qlx::Utf8Path(fs::absolute(qlx::NativePath(qlx::Services().ProgramFolder())).lexically_normal());
  if (mode == kModeExtract) Survey(library, archivePath, password, root);

  // The window answers while the archive unpacks: while the library writes an
  // entry (qlx::PumpingWorker), after each block of data the providers hand
  // over (a pump on this thread, the worker's hand-over on the worker), and
  // between entries below. A pump that raises (the end of the program in a
  // test runtime) stops the library at its next block.
  qlx::PumpingWorker worker;
  const std::function<void()> on_data = [&worker] { worker.HandOver(); };
  ArchiveInfo info;
  OpenArchive arc{library, Open(library, {archivePath, mode == kModeList ? RAR_OM_LIST : RAR_OM_EXTRACT, on_data}, info),
                  {}};
  if (!password.empty()) library.SetPassword(arc.handle, password);
  if (info.comment) qlx::Services().MessageBox(*info.comment, qlx::MsgIcon::Information, "Comment");

  DestinationMap map(root);
  std::vector<std::string> problems;
  std::vector<std::string> created;
  bool refused = false;
  EntryHeader header;
  std::size_t visited = 0;
  int status = library.ReadHeader(arc.handle, header);
  while (status == ERAR_SUCCESS) {
    ++visited;
    int result = ERAR_SUCCESS;
    if (mode == kModeExtract) {
      const std::size_t before = problems.size();
      result = ExtractEntry(library, arc, map, header, worker, on_data, problems, own, replaced, created);
      refused = refused || problems.size() > before;
    } else if (mode == kModeTest) {
      result = library.ProcessFile(arc.handle, RAR_TEST, root, header.name);
    } else {
      result = library.ProcessFile(arc.handle, RAR_SKIP, "", "");
    }
    qlx::Services().PumpMessages();
    if (result != ERAR_SUCCESS) {
      ShowProcessError(static_cast<std::uint32_t>(result));
      if (PasswordCode(result)) ShowPasswordError(archivePath);
      problems.push_back("entry \"" + header.name + "\" failed with code " + std::to_string(result));
    }
    status = library.ReadHeader(arc.handle, header);
  }
  if (status == ERAR_BAD_DATA) ShowError("File header broken");
  if (status != ERAR_END_ARCHIVE) problems.push_back("the walk ended with code " + std::to_string(status));
  arc.Close();
  // A library that ends its walk early (or reads nothing) has not applied
  // the archive: it counts as failed when the launcher's own scan counts more.
  if (status == ERAR_END_ARCHIVE) {
    const RarScan scan = ScanRar(archivePath);
    if (scan.complete && visited != scan.files.size())
      problems.push_back(library.Name() + " read " + std::to_string(visited) + " of the " +
                         std::to_string(scan.files.size()) + " entries the archive holds");
  }

  if (!problems.empty()) {
    std::string detail = archivePath;
    for (const auto& p : problems) detail += "; " + p;
    if (refused) throw ArchiveRefused(detail, std::move(created));
    qlx::Raise(qlx::ErrorKind::BadArchive, detail);
  }
}

}  // namespace

void ExtractArchive(std::int32_t mode, const std::string& archivePath, const std::string& password) {
  std::vector<Replacement> replaced;
  Walk(mode, archivePath, password, {}, replaced);
}

std::vector<Replacement> ExtractArchive(const std::string& archivePath, const OwnFiles& own) {
  std::vector<Replacement> replaced;
  try {
    Walk(kModeExtract, archivePath, "", own, replaced);
  } catch (...) {
    UndoReplacements(replaced, own);
    throw;
  }
  return replaced;
}

bool UndoReplacements(const std::vector<Replacement>& replaced, const OwnFiles& own) {
  bool whole = true;
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
    std::error_code ec;
    const fs::path path = qlx::NativePath(it->path);
    if (it->aside.empty()) {
      fs::remove(path, ec);
      if (ec) fs::rename(path, qlx::NativePath(it->path + own.undone_suffix), ec);
      whole = whole && !ec;
      continue;
    }
    // The new file may be running (a new program that hangs): then it is
    // renamed away, as the old one was.
    try {
      qlx::ReplaceInUseFile(it->aside, it->path, it->path + own.undone_suffix);
    } catch (const qlx::Failure&) {
      whole = false;
    }
  }
  return whole;
}

}  // namespace qlx::archive
