#include "core/self_update.h"

#include <filesystem>

#include "core/launcher.h"
#include "core/run_endings.h"
#include "platform/paths.h"
#include "platform/shared_library.h"

namespace qlx::core {

qlx::archive::OwnFiles GuardedOwnFiles() {
  qlx::archive::OwnFiles own;
  own.kept = KeptFileNames();
  own.replaced = ReplacedFileNames();
  own.aside_suffix = kAsideSuffix;
  own.undone_suffix = kUndoneSuffix;
  return own;
}

void LoadReplacedLibrary(const std::vector<qlx::archive::Replacement>& replaced) {
  for (const auto& r : replaced) {
    const std::string name = qlx::Utf8Path(qlx::NativePath(r.path).filename());
    if (!qlx::NamesEqual(name, qlx::UnrarLibraryNames().front())) continue;
    try {
      qlx::archive::ReloadExtraction(r.path);
    } catch (const qlx::Failure&) {
      qlx::archive::UndoReplacements(replaced, GuardedOwnFiles());
      try {
        qlx::archive::ReloadExtraction(r.path);
      } catch (const qlx::Failure&) {
      }
      throw;
    }
  }
}

void RemoveOldCopies(qlx::Runtime& runtime) {
  for (const std::string& name : ReplacedFileNames()) {
    for (const char* suffix : {kAsideSuffix, kUndoneSuffix}) {
      const std::string path = qlx::ResolveCase(ProgramFile(runtime, name + suffix));
      std::error_code ec;
      // A library or program shipped read-only keeps that mark aside; the
      // copy is the launcher's own to remove (a link there is only deleted).
      if (std::filesystem::symlink_status(qlx::NativePath(path), ec).type() == std::filesystem::file_type::regular)
        std::filesystem::permissions(qlx::NativePath(path), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
      DeleteQuietly(runtime, path);
    }
  }
}

}  // namespace qlx::core
