// Paths on Windows: '\' and '/' both separate, and a path reaches the file
// system as UTF-16, never through the ANSI code page.
#include "platform/paths.h"
#include "platform/text_win.h"

namespace qlx {

char PathSeparator() { return '\\'; }

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::filesystem::path NativePath(std::string_view utf8) { return std::filesystem::path(platform::Widen(utf8)); }

std::string Utf8Path(const std::filesystem::path& native) { return platform::Narrow(native.native()); }

bool ExtractionMakesLinks() { return false; }

bool FileSystemHoldsName(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  // A device name is the part before the first dot, blanks at its end ignored.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (NamesEqual(stem, device)) return false;
  // COM0 to COM9 and LPT0 to LPT9, and with the superscript digits 1, 2, 3.
  if (stem.size() >= 4 && (NamesEqual(stem.substr(0, 3), "COM") || NamesEqual(stem.substr(0, 3), "LPT"))) {
    const std::string_view number = stem.substr(3);
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return false;
    if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return false;
  }
  return true;
}

}  // namespace qlx
