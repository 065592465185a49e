#include "tests/support/test_platform.h"

#include "platform/text_win.h"  // <windows.h>

#include <winioctl.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace qlx::test {

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

// The real 32-bit unrar.dll (QLX_UNRAR_DLL, in the shared folder beside the
// checkout), copied where the launcher looks first.
std::string ProvideRarLibrary(const std::string& program_folder) {
  const std::filesystem::path library = FsPath(QLX_UNRAR_DLL);
  std::error_code error;
  if (!std::filesystem::is_regular_file(library, error))
    return "no unrar.dll at " + Utf8(library) + " (the shared folder is absent)";
  if (!std::filesystem::copy_file(library, FsPath(program_folder + "/unrar.dll"),
                                  std::filesystem::copy_options::overwrite_existing, error))
    return "cannot copy unrar.dll into " + program_folder + ": " + error.message();
  return "";
}

// Wine's ntdll exports wine_get_version; Windows' does not.
std::string WineInsteadOfWindows() {
  using VersionFunction = const char*(__cdecl*)();
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto version = ntdll != nullptr ? reinterpret_cast<VersionFunction>(
                                              reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")))
                                        : nullptr;
  return version != nullptr ? std::string("Wine ") + version() : "";
}

std::string SystemStoreOnly() {
  return "the Windows transfer trusts the system's certificate store only: no test authority can be handed to it";
}

namespace {

using platform::Widen;

// The Unix path of a Windows one, as Wine maps it; "" when not under Wine.
std::string UnixPath(const std::string& path) {
  using UnixName = char*(__stdcall*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return "";
  char* name = unix_name(std::filesystem::absolute(FsPath(path)).wstring().c_str());
  if (name == nullptr) return "";
  std::string out = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

// Whether `at` is in its folder's listing (a link to nothing has no attributes).
bool Listed(const std::string& at) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(Widen(at).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return true;
}

// Under Wine: `ln -s` run on the Linux side (Wine starts a Unix program, but
// gives no handle to wait on: the link is awaited in its folder).
std::string UnixLink(const std::string& target, const std::string& at) {
  const std::string unix_at = UnixPath(at);
  const std::string unix_target = UnixPath(target);
  if (unix_at.empty() || unix_target.empty()) return "no Unix path for " + at + " or " + target;
  std::wstring command = platform::BuildCommandLine(L"ln", {L"-s", Widen(unix_target), Widen(unix_at)});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
    return "cannot run ln: " + platform::ErrorText(::GetLastError());
  if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
  // The link awaited within a time, not a count of rounds (which a busy
  // machine stretches or shrinks), and a generous one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Listed(at) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Listed(at) ? "" : "ln made no link at " + at;
}

}  // namespace

std::string MakeFileLink(const std::string& target, const std::string& at) {
  if (!WineInsteadOfWindows().empty()) return UnixLink(target, at);
  if (!::CreateSymbolicLinkW(Widen(at).c_str(), Widen(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return "no file symbolic link can be made here: " + platform::ErrorText(::GetLastError());
  return "";
}

std::string MakeFolderLink(const std::string& target, const std::string& at) {
  if (!WineInsteadOfWindows().empty()) return UnixLink(target, at);
  // A junction: a folder with a mount-point reparse point (what `mklink /J` makes).
  if (!::CreateDirectoryW(Widen(at).c_str(), nullptr)) return "cannot make " + at;
  HANDLE folder = ::CreateFileW(Widen(at).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return "cannot open " + at;
  const std::wstring print = std::filesystem::absolute(FsPath(target)).wstring();
  const std::wstring substitute = L"\\??\\" + print;
  // The mount-point form of REPARSE_DATA_BUFFER: tag, length, reserved, then
  // the two names' offsets and lengths and the names, each ended by a null.
  std::vector<std::uint8_t> buffer(16 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto put16 = [&](std::size_t at_byte, std::size_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(buffer.data() + at_byte, &v, 2);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * 2);
  put16(12, (substitute.size() + 1) * 2);
  put16(14, print.size() * 2);
  std::memcpy(buffer.data() + 16, substitute.data(), substitute.size() * 2);
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * 2, print.data(), print.size() * 2);
  DWORD returned = 0;
  const BOOL made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, 0, &returned, nullptr);
  const DWORD code = ::GetLastError();
  ::CloseHandle(folder);
  if (!made) {
    ::RemoveDirectoryW(Widen(at).c_str());
    return "no junction can be made here: " + platform::ErrorText(code);
  }
  return "";
}

}  // namespace qlx::test
