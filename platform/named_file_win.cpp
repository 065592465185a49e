// Opening files at their own name on Windows (named_file_win.h).
#include "platform/named_file_win.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace qlx::platform {

namespace {

// Where an open handle's file really is (links and junctions resolved), in the
// form `flags` asks for; empty when the system cannot tell.
std::wstring FinalPath(HANDLE handle, DWORD flags) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), flags);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

bool SameText(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

// Whether the open `handle` is the entry `path` names in its folder, and not a
// file reached through a link standing at the name: its final path is the
// folder's own final path (links on the way to the folder resolved alike, so a
// player's junction to another disk is followed) and the name. Windows shows a
// link as a reparse point; Wine shows a Unix link as a plain file, and opening
// it opens what it points at, which only this comparison reveals.
bool IsNamedEntry(HANDLE handle, const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  std::wstring folder = slash == std::wstring::npos ? L"." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
  if (folder.back() == L':') folder += L'\\';  // "C:" alone is the drive's current folder, not its root
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  OwnedHandle folder_handle(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Where the system cannot tell (a file system without final paths), the
  // handle is taken as the entry: links Windows shows as reparse points were
  // dealt with before the open.
  if (!folder_handle) return true;
  for (const DWORD flags : {DWORD{FILE_NAME_NORMALIZED | VOLUME_NAME_DOS}, DWORD{FILE_NAME_NORMALIZED | VOLUME_NAME_NT}}) {
    std::wstring file_final = FinalPath(handle, flags);
    std::wstring folder_final = FinalPath(folder_handle.get(), flags);
    if (file_final.empty() || folder_final.empty()) continue;
    while (!folder_final.empty() && folder_final.back() == L'\\') folder_final.pop_back();
    const std::size_t file_slash = file_final.find_last_of(L'\\');
    if (file_slash == std::wstring::npos) return false;
    return SameText(std::wstring_view(file_final).substr(0, file_slash), folder_final) &&
           SameText(std::wstring_view(file_final).substr(file_slash + 1), name);
  }
  return true;
}

bool MoveByHandle(HANDLE handle, const std::wstring& path) {
  // The rename takes a whole path.
  std::wstring full(::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
  const DWORD full_size = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (full_size == 0 || full_size >= full.size()) return false;
  full.resize(full_size);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + full.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(full.size() * sizeof(wchar_t));
  std::copy(full.begin(), full.end(), rename->FileName);
  return ::SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

// A new, empty file of our own at `path`, put in the place of the link that
// stands there: made under a free name in the same folder and renamed over the
// link, which replaces the link itself and leaves what it points at untouched
// (deleting the name first would not: Wine deletes a Unix link's target). The
// handle may write and delete.
OwnedHandle ReplaceWithNewFile(const std::wstring& path, const std::string& shown) {
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  OwnedHandle handle;
  for (unsigned i = 0; !handle; ++i) {
    // CREATE_NEW never opens anything that stands at a name, links included.
    const std::wstring temporary =
        folder + L".qlx-new-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(i);
    handle = OwnedHandle(::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle && (::GetLastError() != ERROR_FILE_EXISTS || i >= 100))
      RaiseWin32(::GetLastError(), "open " + shown + ": cannot make a file in place of the link");
  }
  const bool renamed = MoveByHandle(handle.get(), path);
  const DWORD code = ::GetLastError();
  if (!renamed || !IsNamedEntry(handle.get(), path)) {
    FILE_DISPOSITION_INFO disposition{TRUE};  // its one member, whose name the system's headers redefine
    ::SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof disposition);
    if (!renamed) RaiseWin32(code, "open " + shown + ": cannot replace the link");
    Raise(ErrorKind::PathFileAccess, "open " + shown + ": cannot replace the link");
  }
  return handle;
}

}  // namespace qlx::platform
