#include "archive/extract.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/failure.h"
#include "archive/rar_library.h"
#include "platform/runtime.h"
#include "archive/safe_destination.h"

namespace fs = std::filesystem;
using namespace qlx::archive;

namespace qlx::archive {

namespace {

[[noreturn]] void ShowError(const std::string& text) { throw ExtractionFailure(text, text); }

std::string FixedText(const char* text, std::size_t capacity) { return std::string(text, ::strnlen(text, capacity)); }

// The name beside `path` under which an entry is written before it is renamed
// into place. It is fixed per destination, so a copy left by an interrupted
// extraction is written over (or removed) when the same update is extracted
// again, instead of piling up in the game's folder.
std::string TemporaryBeside(const std::string& path, const char* kind = "part") {
  const fs::path p(path);
  // Kept within the 255 bytes a name may have; entries are written one at a
  // time, so two long names that share the kept part never meet.
  const std::string name = p.filename().string().substr(0, 200);
  fs::path candidate = p.parent_path() / ("." + name + ".qlx-" + kind);
  std::error_code ec;
  if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found) fs::remove_all(candidate, ec);
  return candidate.string();
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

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

// Moves an extracted entry from its temporary name to its destination.
// Returns false with `problem` set when the entry is refused; shows the create
// error (and ends) when the destination cannot take it.
bool Settle(const std::string& temporary, const Destination& dest, std::string& problem) {
  std::error_code ec;
  const auto status = fs::symlink_status(temporary, ec);
  switch (status.type()) {
    case fs::file_type::not_found:
      return true;
    case fs::file_type::symlink: {
      const std::string target = fs::read_symlink(temporary, ec).string();
      if (ec || !LinkStaysInside(target, dest.depth)) {
        RemoveQuietly(temporary);
        problem = "link to " + target + " points outside the program folder";
        return false;
      }
      break;
    }
    case fs::file_type::directory: {
      const auto existing = fs::symlink_status(dest.path, ec);
      if (existing.type() == fs::file_type::directory) {
        fs::remove(temporary, ec);  // the folder is there already
        if (ec) fs::remove_all(temporary, ec);
        return true;
      }
      break;
    }
    case fs::file_type::regular:
      // A hard link made by the library may share its data with a file
      // elsewhere; the entry gets a copy of its own instead.
      if (fs::hard_link_count(temporary, ec) > 1) {
        const std::string copy = TemporaryBeside(dest.path, "copy");
        fs::copy_file(temporary, copy, ec);
        RemoveQuietly(temporary);
        if (ec) {
          RemoveQuietly(copy);
          ShowProcessError(ERAR_ECREATE);
          problem = "cannot copy a linked file";
          return false;
        }
        fs::rename(copy, dest.path, ec);
        if (ec) {
          RemoveQuietly(copy);
          ShowProcessError(ERAR_ECREATE);
          problem = "cannot create the file";
          return false;
        }
        return true;
      }
      break;
    default:
      RemoveQuietly(temporary);
      problem = "not a file, folder or link";
      return false;
  }
  fs::rename(temporary, dest.path, ec);
  if (ec) {
    fs::remove_all(temporary, ec);
    ShowProcessError(ERAR_ECREATE);
    problem = "cannot create the file";
    return false;
  }
  return true;
}

}  // namespace

ExtractionFailure::ExtractionFailure(std::string message, const std::string& detail)
    : qlx::Failure(qlx::ErrorKind::BadArchive, detail), message_(std::move(message)) {}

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

void ExtractArchive(std::int32_t mode, const std::string& archivePath, const std::string& password) {
  if (mode != kModeExtract && mode != kModeTest && mode != kModeList)
    qlx::Raise(qlx::ErrorKind::InvalidProcedureCall, "extraction mode " + std::to_string(mode));
  Library& library = ActiveLibrary();

  std::vector<char> arc_name(archivePath.begin(), archivePath.end());
  arc_name.push_back('\0');
  std::vector<char> comment(kCommentBufferSize, ' ');
  RAROpenArchiveData open{};
  open.ArcName = arc_name.data();
  open.OpenMode = mode == kModeList ? RAR_OM_LIST : RAR_OM_EXTRACT;
  open.OpenResult = 0;
  open.CmtBuf = comment.data();
  open.CmtBufSize = kCommentBufferSize;
  open.CmtSize = 0;
  open.CmtState = 0;

  void* handle = library.OpenArchive(&open);
  if (open.OpenResult != 0) {
    // The handle is not valid after a failed open: it is never used.
    qlx::Services().DeleteFile(archivePath);
    ShowOpenError(open.OpenResult, archivePath);
    qlx::Raise(qlx::ErrorKind::BadArchive,
               archivePath + ": the RAR library could not open it (code " + std::to_string(open.OpenResult) + ")");
  }
  OpenArchive arc{library, handle, {}};

  if (!password.empty()) {
    std::vector<char> pw(password.begin(), password.end());
    pw.push_back('\0');
    library.SetPassword(handle, pw.data());
  }
  if (open.CmtState == 1)
    qlx::Services().MessageBox(FixedText(comment.data(), comment.size()), qlx::MsgIcon::Information, "Comment");

  // Entries land under the program folder, whatever the process's current folder.
  const std::string root = fs::absolute(qlx::Services().ProgramFolder()).lexically_normal().string();
  std::vector<std::string> problems;
  RARHeaderData header{};
  char empty[1] = {'\0'};
  int status = library.ReadHeader(handle, &header);
  while (status == ERAR_SUCCESS) {
    const std::string name = FixedText(header.FileName, sizeof(header.FileName));
    std::vector<char> dest_name(name.begin(), name.end());
    dest_name.push_back('\0');
    int result = ERAR_SUCCESS;
    if (mode == kModeExtract) {
      const Destination dest = MapEntryPath(root, name);
      if (!dest.ok) {
        problems.push_back("refused entry \"" + name + "\": " + dest.reason);
        result = library.ProcessFile(handle, RAR_SKIP, empty, empty);
      } else {
        // Missing folders are made here, on the checked path, not left to the library.
        std::error_code ec;
        fs::create_directories(fs::path(dest.path).parent_path(), ec);
        arc.temporary = TemporaryBeside(dest.path);
        std::vector<char> temp_name(arc.temporary.begin(), arc.temporary.end());
        temp_name.push_back('\0');
        result = library.ProcessFile(handle, RAR_EXTRACT, empty, temp_name.data());
        std::string problem;
        if (result != ERAR_SUCCESS) {
          fs::remove_all(arc.temporary, ec);
        } else if (!Settle(arc.temporary, dest, problem)) {
          problems.push_back("refused entry \"" + name + "\": " + problem);
        }
        arc.temporary.clear();
      }
    } else if (mode == kModeTest) {
      result = library.ProcessFile(handle, RAR_TEST, empty, dest_name.data());
    } else {
      result = library.ProcessFile(handle, RAR_SKIP, empty, empty);
    }
    if (result != ERAR_SUCCESS) {
      ShowProcessError(static_cast<std::uint32_t>(result));
      problems.push_back("entry \"" + name + "\" failed with code " + std::to_string(result));
    }
    status = library.ReadHeader(handle, &header);
  }
  if (status == ERAR_BAD_DATA) ShowError("File header broken");
  if (status != ERAR_END_ARCHIVE) problems.push_back("the walk ended with code " + std::to_string(status));
  arc.Close();

  if (!problems.empty()) {
    std::string detail = archivePath;
    for (const auto& p : problems) detail += "; " + p;
    qlx::Raise(qlx::ErrorKind::BadArchive, detail);
  }
}

}  // namespace qlx::archive
