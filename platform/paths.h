// File names inside the program folder match without regard to letter case, on
// every file system. These helpers map a wanted path to the entry that is
// actually on disk.
#pragma once

#include <string>
#include <string_view>

namespace qlx {

// ASCII case-insensitive equality of two names.
bool NamesEqual(std::string_view a, std::string_view b);

// The path of the existing entry of the same folder whose last name equals the
// wanted one without regard to case (the exact name is preferred). When none
// exists, the wanted path itself.
std::string ResolveCase(const std::string& path);

// Joins the program folder and a file name.
std::string InFolder(const std::string& folder, std::string_view name);

}  // namespace qlx
