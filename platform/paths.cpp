#include "platform/paths.h"

#include <system_error>

namespace fs = std::filesystem;

namespace qlx {

static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string ResolveCase(const std::string& path) {
  const fs::path wanted = NativePath(path);
  std::error_code ec;
  if (fs::symlink_status(wanted, ec).type() != fs::file_type::not_found && !ec) return path;
  const std::string name = Utf8Path(wanted.filename());
  fs::path dir = wanted.parent_path();
  if (dir.empty()) dir = ".";
  // The first entry in directory order wins when several differ only by case.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (NamesEqual(Utf8Path(it->path().filename()), name)) return Utf8Path(wanted.parent_path() / it->path().filename());
  }
  return path;
}

std::string InFolder(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || !IsPathSeparator(out.back())) out += PathSeparator();
  out += name;
  return out;
}

}  // namespace qlx
