/*
 * Turns a stored colour code into a 0x00BBGGRR value: with the top bit clear the low 24 bits are
 * the colour, with it set the rest indexes the classic desktop scheme's table.
 */
#include "system_colors.h"

#include <array>

namespace qlx::ui {

namespace {
// Indexes 0..24 of the classic desktop scheme, as 0x00BBGGRR.
constexpr std::array<std::uint32_t, 25> kSystemColors = {
    0xC8C8C8, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000, 0x000000,
    0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4, 0x808080, 0x808080,
    0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000, 0xE1FFFF};
}  // namespace

std::uint32_t ResolveColorCode(long long code) {
  // Only the low 32 bits of the code count, so any higher bits are ignored.
  const auto bits = static_cast<std::uint32_t>(code);
  if ((bits & 0x80000000u) == 0) return bits & 0x00FFFFFFu;
  const std::uint32_t index = bits & 0x7FFFFFFFu;
  // For example, 0x80000005 gives index 5, which is 0xFFFFFF; an index past 24 gives 0.
  return index < kSystemColors.size() ? kSystemColors[index] : 0;
}

}  // namespace qlx::ui
