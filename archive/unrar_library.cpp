// libunrar bound by name at its first use, and the once-per-process choice of provider.
#include <clocale>
#include <cstring>

#include "platform/failure.h"
#include "platform/paths.h"
#include "archive/rar_library.h"
#include "platform/runtime.h"
#include "platform/shared_library.h"

namespace qlx::archive {

namespace {

class UnrarLibrary final : public Library {
 public:
  explicit UnrarLibrary(std::unique_ptr<SharedLibrary> lib) : lib_(std::move(lib)) {
    open_ = Bind<RAROpenArchiveFn>("RAROpenArchive");
    close_ = Bind<RARCloseArchiveFn>("RARCloseArchive");
    read_ = Bind<RARReadHeaderFn>("RARReadHeader");
    process_ = Bind<RARProcessFileFn>("RARProcessFile");
    password_ = Bind<RARSetPasswordFn>("RARSetPassword");
  }

  void* OpenArchive(RAROpenArchiveData* data) override { return open_(data); }
  void SetPassword(void* handle, char* password) override { password_(handle, password); }
  int ReadHeader(void* handle, RARHeaderData* header) override { return read_(handle, header); }
  int ProcessFile(void* handle, int operation, char* dest_path, char* dest_name) override {
    return process_(handle, operation, dest_path, dest_name);
  }
  int CloseArchive(void* handle) override { return close_(handle); }
  std::string Name() const override { return "libunrar (" + lib_->Origin() + ")"; }

 private:
  template <typename Fn>
  Fn Bind(const char* name) {
    void* address = lib_->Symbol(name);
    if (address == nullptr) Raise(ErrorKind::LibraryMissing, lib_->Origin() + " lacks the export " + name);
    Fn fn;
    static_assert(sizeof(fn) == sizeof(address));
    std::memcpy(&fn, &address, sizeof(fn));
    return fn;
  }

  std::unique_ptr<SharedLibrary> lib_;
  RAROpenArchiveFn open_ = nullptr;
  RARCloseArchiveFn close_ = nullptr;
  RARReadHeaderFn read_ = nullptr;
  RARProcessFileFn process_ = nullptr;
  RARSetPasswordFn password_ = nullptr;
};

Library* g_override = nullptr;

}  // namespace

void UseUtf8CharacterType() {
  static const bool done = [] {
    const char* now = std::setlocale(LC_CTYPE, "");
    if (now != nullptr && (std::strstr(now, "UTF-8") != nullptr || std::strstr(now, "utf8") != nullptr)) return true;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
    return true;
  }();
  (void)done;
}

std::unique_ptr<Library> LoadUnrar(const std::vector<std::string>& candidates) {
  std::string reasons;
  for (const auto& candidate : candidates) {
    std::string error;
    auto lib = LoadSharedLibrary(candidate, &error);
    if (lib) {
      try {
        return std::make_unique<UnrarLibrary>(std::move(lib));
      } catch (const Failure& missing_export) {
        error = missing_export.detail();
      }
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += error;
  }
  Raise(ErrorKind::LibraryMissing, "libunrar cannot be loaded: " + reasons);
}

std::vector<std::string> UnrarCandidates(const std::string& program_folder) {
  const std::vector<std::string>& names = UnrarLibraryNames();
  std::vector<std::string> candidates = {ResolveCase(InFolder(program_folder, names.front()))};
  candidates.insert(candidates.end(), names.begin(), names.end());
  return candidates;
}

Library& ActiveLibrary() {
  if (g_override != nullptr) return *g_override;
  static std::unique_ptr<Library> chosen = [] {
    try {
      auto unrar = LoadUnrar(UnrarCandidates(Services().ProgramFolder()));
      UseUtf8CharacterType();
      return unrar;
    } catch (const Failure&) {
      return MakeFallbackLibrary();
    }
  }();
  return *chosen;
}

void UseLibraryForTesting(Library* library) { g_override = library; }

}  // namespace qlx::archive
