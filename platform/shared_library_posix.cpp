/*
 * Loads shared libraries through dlopen, binding every undefined symbol before it returns and
 * offering none of its symbols to libraries loaded later; PosixLibrary owns the handle and calls
 * dlclose on it when destroyed.
 */
#include <dlfcn.h>

#include "platform/shared_library.h"

namespace qlx {

namespace {

class PosixLibrary final : public SharedLibrary {
 public:
  PosixLibrary(void* handle, std::string origin) : handle_(handle), origin_(std::move(origin)) {}
  ~PosixLibrary() override { ::dlclose(handle_); }
  void* Symbol(const char* name) override { return ::dlsym(handle_, name); }
  const std::string& Origin() const override { return origin_; }

 private:
  void* handle_;
  std::string origin_;
};

}  // namespace

std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::string& path_or_name, std::string* error) {
  ::dlerror();
  // The dlerror call just before clears any earlier message, so a failure reads only this dlopen's
  // reason.
  void* handle = ::dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      // When dlerror gives null, the message names the path instead.
      const char* why = ::dlerror();
      *error = why != nullptr ? why : "cannot load " + path_or_name;
    }
    return nullptr;
  }
  return std::make_unique<PosixLibrary>(handle, path_or_name);
}

const std::vector<std::string>& UnrarLibraryNames() {
  // The name built from the library's source, then the name Debian's package gives it.
  static const std::vector<std::string> names = {"libunrar.so", "libunrar.so.5"};
  return names;
}

}  // namespace qlx
