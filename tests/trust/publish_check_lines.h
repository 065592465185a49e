// The texts of the publish check's lines that its tests compare.
#pragma once

#include <string>

namespace qlx::test {

inline const std::string kRefusedUpdate = ": the launcher refuses the update";
inline const std::string kWindowsName = " Windows cannot hold: the Windows launcher refuses the update";
inline const std::string kCase = " are one in a folder that ignores letter case (Windows; the launcher everywhere)";
inline const std::string kLink = "a link, which the Windows launcher refuses (the update fails there)";
inline const std::string kLetThrough = " (let through by --allow-case-and-links)";

}  // namespace qlx::test
