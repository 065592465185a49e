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

bool FileSystemHoldsName(std::string_view name) { return WindowsHoldsName(name); }

}  // namespace qlx
