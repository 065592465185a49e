// A shared library loaded at run time and its exports bound by name.
// One header; the implementation is chosen by file name (shared_library_posix.cpp
// over dlopen, shared_library_win.cpp over LoadLibraryExW on Windows).
#pragma once

#include <memory>
#include <string>
#include <vector>

// The calling convention of the functions such a library exports, and of the
// callbacks it calls back: stdcall on 32-bit Windows, the C convention
// elsewhere. A pointer to an export is declared `R (QLX_LIBRARY_CALL*)(Args...)`.
#if defined(_WIN32) && !defined(_WIN64)
#define QLX_LIBRARY_CALL __stdcall
#else
#define QLX_LIBRARY_CALL
#endif

namespace qlx {

class SharedLibrary {
 public:
  virtual ~SharedLibrary() = default;
  // The address of the export `name`; null when the library lacks it.
  virtual void* Symbol(const char* name) = 0;
  // Where the library was found (the path or name that loaded).
  virtual const std::string& Origin() const = 0;
};

// Loads the library at `path_or_name`: a path with a separator names a file;
// a bare name is looked up on the system's library search path (on Windows:
// the program folder and System32 only). Null when it cannot be loaded; `error` then says
// why. The library stays loaded while the returned object lives.
std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::string& path_or_name, std::string* error);

// The file names of the RAR library (the UnRAR library's DLL interface) on
// this platform: first the name it is installed under beside the launcher
// ("libunrar.so" here, "unrar.dll" on Windows), then further names under which
// the system may hold it. An update brings a file of these names only as a
// new library beside the launcher, put in place by moving the loaded one aside
// (core/self_update.h).
const std::vector<std::string>& UnrarLibraryNames();

}  // namespace qlx
