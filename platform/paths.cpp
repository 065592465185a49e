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

// Windows's own rule, on every platform: the names are the same for both.
bool IsDeviceName(std::string_view name) {
  // A device name is the part before the first dot, blanks at its end ignored.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (NamesEqual(stem, device)) return true;
  // COM0 to COM9 and LPT0 to LPT9, and with the superscript digits 1, 2, 3.
  if (stem.size() >= 4 && (NamesEqual(stem.substr(0, 3), "COM") || NamesEqual(stem.substr(0, 3), "LPT"))) {
    const std::string_view number = stem.substr(3);
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
    if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return true;
  }
  return false;
}

bool IsCodeFileName(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  for (std::string_view code : {"dll", "exe", "com", "scr", "cpl", "ocx", "sys", "drv", "bat", "cmd"})
    if (NamesEqual(extension, code)) return true;
  return false;
}

bool WindowsHoldsName(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  return !IsDeviceName(name);
}

std::string ResolveCase(const std::string& path) {
  const fs::path wanted = NativePath(path);
  std::error_code ec;
  if (fs::symlink_status(wanted, ec).type() != fs::file_type::not_found && !ec) return path;
  const std::string name = Utf8Path(wanted.filename());
  const std::string dir = wanted.parent_path().empty() ? "." : Utf8Path(wanted.parent_path());
  // The first entry in directory order wins when several differ only by case.
  for (const FolderEntry& entry : ListFolder(dir)) {
    if (NamesEqual(entry.name, name)) return Utf8Path(wanted.parent_path() / NativePath(entry.name));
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
