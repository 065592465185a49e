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

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  std::wstring pattern = platform::Widen(folder);
  // A separator is added only when the folder lacks one, so "C:\Games" and "C:\Games\" both become
  // "C:\Games\*"; an empty folder gives just "*".
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
  // A folder that is missing or cannot be searched gives an empty list, not a failure.
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring_view name = found.cFileName;
    // In a do-while, continue still reaches FindNextFileW, so skipping these two names does not
    // end the search.
    if (name == L"." || name == L"..") continue;
    // Only the directory attribute is checked: every other entry, a reparse point included, is
    // reported as a regular file.
    const bool folder_entry = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries.push_back({platform::Narrow(name),
                       folder_entry ? std::filesystem::file_type::directory : std::filesystem::file_type::regular});
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return entries;
}

}  // namespace qlx
