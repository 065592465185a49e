// The system's CRC-32, exported by ntdll (since Windows XP; Wine has it too).
// Its declaration is not in the SDK headers.
#include "platform/text_win.h"  // <windows.h>

#include <algorithm>

#include "archive/crc32.h"

extern "C" DWORD NTAPI RtlComputeCrc32(DWORD initial, const BYTE* data, INT size);

namespace qlx::archive {

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  constexpr std::size_t kSlice = 1u << 30;  // its length is an INT
  for (std::size_t at = 0; at < size; at += kSlice) {
    const std::size_t n = std::min(kSlice, size - at);
    crc = ::RtlComputeCrc32(crc, bytes + at, static_cast<INT>(n));
  }
  return crc;
}

}  // namespace qlx::archive
