// CRC-32 (the polynomial of zip and RAR), continued from `crc` over `size`
// bytes: Crc32(0, data, n) is the checksum of the n bytes. One header; the
// implementation is chosen by file name: crc32_libdeflate.cpp here,
// crc32_win.cpp (the system's own, in ntdll) on Windows, where Debian has no
// libdeflate to link.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlx::archive {

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace qlx::archive
