// Shared libraries on Windows: LoadLibraryExW with a search confined to the
// program's own folder and the system folder, never the current folder or PATH.
#include "platform/failure.h"
#include "platform/shared_library.h"
#include "platform/text_win.h"

namespace qlx {

namespace {

class WinLibrary final : public SharedLibrary {
 public:
  WinLibrary(HMODULE module, std::string origin) : module_(module), origin_(std::move(origin)) {}
  ~WinLibrary() override { ::FreeLibrary(module_); }
  WinLibrary(const WinLibrary&) = delete;
  WinLibrary& operator=(const WinLibrary&) = delete;

  void* Symbol(const char* name) override {
    return reinterpret_cast<void*>(::GetProcAddress(module_, name));
  }
  const std::string& Origin() const override { return origin_; }

 private:
  HMODULE module_;
  std::string origin_;
};

bool IsFullPath(const std::wstring& path) {
  return (path.size() > 2 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         (path.size() > 1 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/'));
}

}  // namespace

std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::string& path_or_name, std::string* error) {
  std::wstring wide;
  try {
    wide = platform::Widen(path_or_name);
  } catch (const Failure& failure) {
    if (error != nullptr) *error = failure.what();
    return nullptr;
  }
  // A bare name is looked for in the program's folder, then the system
  // folder; a file named by its full path is taken from there. Either way the
  // libraries it imports come from the system folder only, never from the
  // library's own folder (unrar.dll imports powrprof.dll, which Windows does
  // not always take from its system folder).
  const DWORD flags = LOAD_LIBRARY_SEARCH_SYSTEM32;
  if (wide.find_first_of(L"\\/") != std::wstring::npos) {
    if (!IsFullPath(wide)) {
      if (error != nullptr) *error = path_or_name + ": not a full path";
      return nullptr;
    }
  } else {
    std::wstring beside;
    try {
      beside = platform::ProgramFolderW() + L"\\" + wide;
    } catch (const Failure&) {
    }
    // By its full path: the search flag then covers its imports alone.
    if (!beside.empty() && ::GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) wide = beside;
  }
  // No "cannot find a DLL" box of the system: the caller reports it.
  DWORD previous_mode = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
  HMODULE module = ::LoadLibraryExW(wide.c_str(), nullptr, flags);
  const DWORD code = ::GetLastError();
  ::SetThreadErrorMode(previous_mode, nullptr);
  if (module == nullptr) {
    if (error != nullptr) *error = "cannot load " + path_or_name + ": " + platform::ErrorText(code);
    return nullptr;
  }
  return std::make_unique<WinLibrary>(module, path_or_name);
}

const std::vector<std::string>& UnrarLibraryNames() {
  // Beside the launcher; the bare name finds nothing else (program folder and
  // system folder only).
  static const std::vector<std::string> names = {"unrar.dll"};
  return names;
}

}  // namespace qlx
