// Runtime services on Windows, over the wide (UTF-16) Win32 calls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/named_file_win.h"
#include "platform/runtime.h"
#include "platform/text_win.h"

namespace qlx {

namespace {

using platform::IsNamedEntry;
using platform::OwnedHandle;
using platform::RaiseWin32;
using platform::ReplaceWithNewFile;
using platform::Widen;

// The attributes of an existing entry; INVALID_FILE_ATTRIBUTES when there is none.
DWORD Attributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

class WinFile final : public BinaryFile {
 public:
  WinFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~WinFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  WinFile(const WinFile&) = delete;
  WinFile& operator=(const WinFile&) = delete;

  void Write(std::span<const std::uint8_t> bytes) override {
    if (handle_ == INVALID_HANDLE_VALUE) Raise(ErrorKind::PathFileAccess, path_ + ": file is closed");
    std::size_t done = 0;
    while (done < bytes.size()) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(handle_, bytes.data() + done, want, &written, nullptr)) RaiseWin32(::GetLastError(), "write " + path_);
      if (written == 0) Raise(ErrorKind::PathFileAccess, "write " + path_ + ": nothing was written");
      done += written;
    }
  }

  void Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) RaiseWin32(::GetLastError(), "close " + path_);
  }

 private:
  HANDLE handle_;
  std::string path_;
};

class WinRuntime final : public Runtime {
 public:
  explicit WinRuntime(WindowHooks hooks) : hooks_(std::move(hooks)) {}

  void MessageBox(const std::string& text, MsgIcon icon, const std::string& title) override {
    // One line "title: text" in UTF-8 on the standard error handle, when the
    // process has one (a program started from a script or a test).
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
      const std::string line = title + ": " + text + "\n";
      DWORD written = 0;
      ::WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    if (hooks_.show_message) {
      hooks_.show_message(text, icon, title);
      return;
    }
    const UINT style = MB_OK | MB_SETFOREGROUND | MB_TASKMODAL |
                       (icon == MsgIcon::Critical ? MB_ICONERROR : MB_ICONINFORMATION);
    ::MessageBoxW(nullptr, WidenText(text).c_str(), WidenText(title).c_str(), style);
  }

  std::string ProgramFolder() override { return platform::Narrow(platform::ProgramFolderW()); }
  std::string ProgramPath() override { return platform::Narrow(platform::ProgramPathW()); }

  bool FindPlainFile(const std::string& path) override {
    std::wstring wide;
    try {
      wide = Widen(path);
    } catch (const Failure&) {
      return false;  // no file can have that name
    }
    const DWORD attributes = Attributes(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
  }

  void DeleteFile(const std::string& path) override {
    const std::wstring wide = Widen(path);
    const DWORD attributes = Attributes(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) RaiseWin32(::GetLastError(), "delete " + path);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) Raise(ErrorKind::PathFileAccess, "delete " + path + ": is a folder");
    if (attributes & FILE_ATTRIBUTE_READONLY) Raise(ErrorKind::PermissionDenied, "delete " + path + ": file is read-only");
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link the system shows as one: deleting the name deletes the link.
      if (!::DeleteFileW(wide.c_str())) RaiseWin32(::GetLastError(), "delete " + path);
      return;
    }
    // Deleted through a handle of the entry itself (a file another program
    // holds without sharing deletion is not opened). A link the system shows
    // as a plain file (Wine's view of a Unix link) is first replaced by a file
    // of our own, since deleting its name would delete what it points at.
    OwnedHandle handle(::CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) RaiseWin32(::GetLastError(), "delete " + path);
    if (!IsNamedEntry(handle.get(), wide)) {
      handle.Reset();
      handle = ReplaceWithNewFile(wide, path);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};  // its one member, whose name the system's headers redefine
    if (!::SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof disposition))
      RaiseWin32(::GetLastError(), "delete " + path);
  }

  std::unique_ptr<BinaryFile> OpenBinary(const std::string& path, KeepBytes keep) override {
    const std::wstring wide = Widen(path);
    bool fresh = true;  // a new file is made
    const DWORD attributes = Attributes(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_FILE_NOT_FOUND) RaiseWin32(code, "open " + path);
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // Never written through: the link (or junction) goes, a file of our own
      // takes its place.
      const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(wide.c_str())
                                                                   : ::DeleteFileW(wide.c_str());
      if (!removed) RaiseWin32(::GetLastError(), "open " + path + ": cannot replace the link");
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      Raise(ErrorKind::PathFileAccess, "open " + path + ": is a folder");
    } else if (attributes & FILE_ATTRIBUTE_READONLY) {
      // Checked here, not left to the system: Wine opens a read-only file for
      // writing where Windows refuses.
      Raise(ErrorKind::PermissionDenied, "open " + path + ": file is read-only");
    } else {
      fresh = false;
    }
    if (fresh && keep.count > 0) Raise(ErrorKind::PathFileAccess, "open " + path + ": no bytes to keep");

    // CREATE_NEW fails for anything made at the path in the meantime; an
    // existing file is opened as itself, never through a link made since.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  fresh ? CREATE_NEW : OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      // Something stands at a name that looked free: a link to nothing, which
      // Wine shows as no file at all. Replaced like any other link.
      if (fresh && code == ERROR_FILE_EXISTS) return NewFileInPlaceOfLink(wide, path);
      RaiseWin32(code, "open " + path);
    }
    auto file = std::make_unique<WinFile>(handle, path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) RaiseWin32(::GetLastError(), "open " + path);
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      Raise(ErrorKind::PathFileAccess, "open " + path + ": not a file");
    if (!IsNamedEntry(handle, wide)) {
      // The handle reached another file than the one named: a link the system
      // shows as a plain file (Wine shows a Unix link so). Never written
      // through: a new file takes the link's place.
      if (keep.count > 0) Raise(ErrorKind::PathFileAccess, "open " + path + ": the name is a link");
      file.reset();
      return NewFileInPlaceOfLink(wide, path);
    }
    if (!fresh && info.nNumberOfLinks > 1) {
      // The same bytes are reachable under another name, maybe outside the folder.
      if (keep.count > 0) Raise(ErrorKind::PathFileAccess, "open " + path + ": the file is linked elsewhere");
      file.reset();
      if (!::DeleteFileW(wide.c_str())) RaiseWin32(::GetLastError(), "open " + path + ": cannot replace the linked file");
      return OpenBinary(path, keep);
    }
    if (!fresh) {
      const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      if (size < keep.count) Raise(ErrorKind::PathFileAccess, "open " + path + ": shorter than the bytes to keep");
      LARGE_INTEGER at;
      at.QuadPart = static_cast<LONGLONG>(keep.count);
      if (!::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle))
        RaiseWin32(::GetLastError(), "open " + path);
    }
    return file;
  }

  static std::unique_ptr<BinaryFile> NewFileInPlaceOfLink(const std::wstring& wide, const std::string& path) {
    return std::make_unique<WinFile>(ReplaceWithNewFile(wide, path).Release(), path);
  }

  std::uint64_t FreeSpace(const std::string& folder) override {
    ULARGE_INTEGER available{};  // to this user, the quota counted
    if (!::GetDiskFreeSpaceExW(Widen(folder).c_str(), &available, nullptr, nullptr))
      RaiseWin32(::GetLastError(), "free space of " + folder);
    return available.QuadPart;
  }

  void StartProcess(const std::string& executable, const std::vector<std::string>& arguments) override {
    const std::wstring program = Widen(executable);
    const DWORD attributes = Attributes(program);
    if (attributes == INVALID_FILE_ATTRIBUTES) RaiseWin32(::GetLastError(), "start " + executable);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) Raise(ErrorKind::FileNotFound, "start " + executable + ": not a file");
    std::vector<std::wstring> wide_arguments;
    for (const std::string& argument : arguments) wide_arguments.push_back(Widen(argument));
    // The program is named twice: as the file to start (no search along any
    // path, no guess at where an unquoted name ends) and, quoted, as the first
    // word of the command line the game reads its arguments from.
    // A path of MAX_PATH or more (a deep game folder) is started by its short form.
    const std::wstring startable = platform::StartablePath(program);
    // Started in its own folder, by the short form of a long one: a process
    // is given no current folder of MAX_PATH or more.
    const std::size_t slash = program.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : platform::StartablePath(program.substr(0, slash + 1));
    std::wstring command_line = platform::BuildCommandLine(startable, wide_arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(startable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(),
                          &startup, &process))
      RaiseWin32(::GetLastError(), "start " + executable);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }

  void SetWorkingFolder(const std::string& path) override {
    if (!::SetCurrentDirectoryW(Widen(path).c_str())) RaiseWin32(::GetLastError(), "enter the folder " + path);
  }

  void PumpMessages() override {
    if (hooks_.pump) {
      hooks_.pump();
      return;
    }
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));  // left for the outermost loop
        return;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  void WaitForMessages(int max_wait_ms) override {
    if (hooks_.wait) {
      hooks_.wait(max_wait_ms);
      return;
    }
    if (max_wait_ms <= 0) return;
    // MWMO_INPUTAVAILABLE: also wakes for messages already queued but not yet seen.
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(max_wait_ms), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }

  [[noreturn]] void EndProgram(int exit_code) override {
    std::fflush(nullptr);
    ::ExitProcess(static_cast<UINT>(exit_code));
  }

 private:
  // Texts shown to the player: a byte that is not UTF-8 shows as U+FFFD rather
  // than losing the whole message.
  static std::wstring WidenText(const std::string& text) {
    try {
      return Widen(text);
    } catch (const Failure&) {
      std::wstring out;
      for (unsigned char c : text) out += c < 0x80 && c != 0 ? static_cast<wchar_t>(c) : L'\uFFFD';
      return out;
    }
  }

  WindowHooks hooks_;
};

}  // namespace

const char* ProgramFileName() { return "qlx-launcher.exe"; }

std::unique_ptr<Runtime> MakePlatformRuntime(WindowHooks hooks) {
  return std::make_unique<WinRuntime>(std::move(hooks));
}

}  // namespace qlx
