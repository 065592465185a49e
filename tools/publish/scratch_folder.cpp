/*
 * Makes a uniquely named folder under the system's temporary folder, trying up to 16 random names.
 * Make creates subfolders inside it, and the destructor removes it with everything in it.
 */
#include "tools/publish/scratch_folder.h"

#include <random>
#include <system_error>

#include "platform/failure.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace qlx::publish {

ScratchFolder::ScratchFolder() {
  std::random_device random;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) Raise(ErrorKind::PathFileAccess, "no temporary folder: " + ec.message());
  // create_directory returns false when the name is already taken, so another random name is
  // tried; after 16 tries it raises.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path candidate = base / ("qlx-check-" + std::to_string(random()));
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  Raise(ErrorKind::PathFileAccess, "cannot make a scratch folder in " + Utf8Path(base));
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string ScratchFolder::Make(const std::string& name) const {
  std::error_code ec;
  fs::create_directory(path_ / NativePath(name), ec);
  if (ec) Raise(ErrorKind::PathFileAccess, "cannot make a scratch folder: " + ec.message());
  return Utf8Path(path_ / NativePath(name));
}

}  // namespace qlx::publish
