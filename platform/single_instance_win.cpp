// The folder's claim on Windows: a named mutex of the session (Local\),
// named for the program folder's digest (upper case: the file system ignores
// letter case), held open for the process's life; the system closes it with
// the process. Its handle is not inheritable, so the game never holds it.
// The holder's process id lies beside it in a small named mapping, for a
// later start to find the holder's window.
#include <windows.h>
#include <tlhelp32.h>

#include "platform/crypto.h"
#include "platform/single_instance.h"
#include "platform/text_win.h"

namespace qlx {

namespace {

std::wstring ObjectName(const std::string& folder, const wchar_t* what) {
  std::wstring wide;
  try {
    wide = platform::Widen(folder);
  } catch (...) {
  }
  std::wstring upper(wide.size(), L'\0');
  if (!wide.empty()) {
    const int n = static_cast<int>(wide.size());
    if (::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), n, upper.data(), n) != n) upper = wide;
  }
  const std::string utf8 = platform::Narrow(upper);
  const Sha256Digest digest = Sha256Of({reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()});
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring name = L"Local\\qlx-launcher-";
  for (std::uint8_t b : digest) {
    name += kDigits[b >> 4];
    name += kDigits[b & 15];
  }
  return name + what;
}

// The id of the process that started this one, 0 when unknown.
DWORD ParentProcessId() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  DWORD parent = 0;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  ::CloseHandle(snapshot);
  return parent;
}

class MutexClaim final : public FolderClaim {
 public:
  MutexClaim(HANDLE mutex, HANDLE mapping) : mutex_(mutex), mapping_(mapping) {}
  ~MutexClaim() override {
    if (mapping_ != nullptr) ::CloseHandle(mapping_);
    if (mutex_ != nullptr) ::CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
  HANDLE mapping_;
};

// Writes this process's id as the holder's; returns the mapping's handle (null on failure).
HANDLE RecordHolder(const std::wstring& name) {
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD), name.c_str());
  if (mapping == nullptr) return nullptr;
  if (void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
    *static_cast<volatile DWORD*>(view) = ::GetCurrentProcessId();
    ::UnmapViewOfFile(view);
  }
  return mapping;
}

// The holder's id as it recorded it; 0 when not (yet) recorded.
DWORD RecordedHolder(const std::wstring& name) {
  HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (mapping == nullptr) return 0;
  DWORD holder = 0;
  if (void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
    holder = *static_cast<volatile DWORD*>(view);
    ::UnmapViewOfFile(view);
  }
  ::CloseHandle(mapping);
  return holder;
}

}  // namespace

ClaimResult ClaimProgramFolder(const std::string& program_folder) {
  const std::wstring mutex_name = ObjectName(program_folder, L"");
  const std::wstring holder_name = ObjectName(program_folder, L"-holder");
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (mutex == nullptr) return {std::make_unique<FolderClaim>(), 0};
  if (::GetLastError() != ERROR_ALREADY_EXISTS)
    return {std::make_unique<MutexClaim>(mutex, RecordHolder(holder_name)), 0};
  const DWORD holder = RecordedHolder(holder_name);
  if (holder != 0 && holder == ParentProcessId()) {
    // The new program of an update, started by the holder: its handle keeps
    // the mutex once the holder has ended, and a later start finds it.
    return {std::make_unique<MutexClaim>(mutex, RecordHolder(holder_name)), 0};
  }
  ::CloseHandle(mutex);
  return {nullptr, holder};
}

}  // namespace qlx
