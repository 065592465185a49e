/*
 * Computes CRC-32 through libdeflate, continuing from the checksum passed in.
 */
#include <libdeflate.h>

#include "archive/crc32.h"

namespace qlx::archive {

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

}  // namespace qlx::archive
