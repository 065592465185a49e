// Colour codes of the stored window settings: with the top bit set a system
// colour by index (the classic desktop scheme's values), else 0x00BBGGRR.
#pragma once

#include <cstdint>

namespace qlx::ui {

// The 0x00BBGGRR value a colour code stands for.
std::uint32_t ResolveColorCode(long long code);

}  // namespace qlx::ui
