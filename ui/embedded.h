// Files built into the executable: the window's stored description and its
// pictures. The bytes live for the whole process.
#pragma once

#include <span>
#include <string_view>

namespace qlx::ui {

// The bytes of the embedded file with this name (no folder), empty when none.
std::span<const unsigned char> EmbeddedFile(std::string_view name);

}  // namespace qlx::ui
