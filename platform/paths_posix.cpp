// Paths on POSIX systems: '/' is the only separator and a path's bytes are
// what the file system takes (UTF-8 by convention, never converted).
#include "platform/paths.h"

#include <system_error>

namespace qlx {

char PathSeparator() { return '/'; }

bool IsPathSeparator(char c) { return c == '/'; }

std::filesystem::path NativePath(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string Utf8Path(const std::filesystem::path& native) { return native.string(); }

bool ExtractionMakesLinks() { return true; }

bool FileSystemHoldsName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    entries.push_back({it->path().filename().string(), it->symlink_status(type_ec).type()});
  }
  return entries;
}

}  // namespace qlx
