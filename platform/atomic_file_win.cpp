// Atomic replacement on Windows: the new content is written beside the file,
// flushed to disk and moved over the old one by MoveFileExW, which replaces it
// in one step (MOVEFILE_WRITE_THROUGH: the call returns once the move is on disk).
#include "platform/text_win.h"

#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/failure.h"

namespace qlx {

namespace {

[[noreturn]] void RaiseReplace(DWORD code, const std::string& path) {
  platform::RaiseWin32(code, "replace " + path);
}

bool WriteAll(HANDLE handle, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, content.data() + done, want, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

void ReplaceFileAtomically(const std::string& path, const std::string& content) {
  std::wstring target = platform::Widen(path);
  const std::size_t slash = target.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
  const std::wstring name = slash == std::wstring::npos ? target : target.substr(slash + 1);
  if (name.empty()) Raise(ErrorKind::PathFileAccess, "replace " + path + ": no file name");

  const DWORD old_attributes = ::GetFileAttributesW(target.c_str());
  if (old_attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) RaiseReplace(code, path);
  } else {
    if (old_attributes & FILE_ATTRIBUTE_DIRECTORY) Raise(ErrorKind::PathFileAccess, "replace " + path + ": is a folder");
    // Windows refuses to move over a read-only file, but Wine does not: the
    // attribute is checked here so that both refuse.
    if (old_attributes & FILE_ATTRIBUTE_READONLY)
      Raise(ErrorKind::PermissionDenied, "replace " + path + ": file is read-only");
    // The file keeps its name as it is on disk, whatever the case asked for:
    // a move takes the case of the name it is given.
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(target.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      ::FindClose(search);
      target = folder + found.cFileName;
    }
  }

  const std::wstring temp = folder + platform::Widen(AtomicTemporaryName(platform::Narrow(name)));
  HANDLE handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) RaiseReplace(::GetLastError(), path);
  // The first failing step's error is the one reported.
  auto fail = [&](DWORD code) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    ::DeleteFileW(temp.c_str());
    RaiseReplace(code, path);
  };
  if (!WriteAll(handle, content) || !::FlushFileBuffers(handle)) fail(::GetLastError());
  const BOOL closed = ::CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
  if (!closed) fail(::GetLastError());
  // The new file keeps what the old one was marked with (hidden, archive...).
  if (old_attributes != INVALID_FILE_ATTRIBUTES) {
    const DWORD kept = old_attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (kept != 0 && !::SetFileAttributesW(temp.c_str(), kept)) fail(::GetLastError());
  }
  if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail(::GetLastError());
}

void ReplaceInUseFile(const std::string& replacement, const std::string& path, const std::string& aside) {
  const std::wstring from = platform::Widen(replacement);
  const std::wstring target = platform::Widen(path);
  const std::wstring kept = platform::Widen(aside);
  // An old copy left by an earlier update; it may be read-only as shipped.
  const DWORD kept_attributes = ::GetFileAttributesW(kept.c_str());
  if (kept_attributes != INVALID_FILE_ATTRIBUTES) {
    if (kept_attributes & FILE_ATTRIBUTE_READONLY)
      ::SetFileAttributesW(kept.c_str(), kept_attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (!::DeleteFileW(kept.c_str())) platform::RaiseWin32(::GetLastError(), "remove " + aside);
  }
  // Never MOVEFILE_REPLACE_EXISTING onto `path`: Windows refuses to replace a
  // running program or a loaded library (Wine would replace it), but lets it
  // be renamed.
  bool moved_aside = true;
  if (!::MoveFileExW(target.c_str(), kept.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) platform::RaiseWin32(code, "keep " + path);
    moved_aside = false;
  }
  if (!::MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    if (moved_aside) ::MoveFileExW(kept.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    platform::RaiseWin32(code, "replace " + path);
  }
}

void RunnableLike(const std::string&, const std::string&) {}

}  // namespace qlx
