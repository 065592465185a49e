// A shared library loaded at run time and its exports bound by name.
// One header; the implementation is chosen by file name (shared_library_posix.cpp
// over dlopen now, shared_library_win.cpp over LoadLibrary later).
#pragma once

#include <memory>
#include <string>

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
// a bare name is looked up on the system's library path. Null when it cannot
// be loaded; `error` then says why. The library stays loaded while the
// returned object lives.
std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::string& path_or_name, std::string* error);

}  // namespace qlx
