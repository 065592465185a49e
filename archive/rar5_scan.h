// A walk over the block headers of a RAR 5 archive, for what libarchive does not
// give: the archive comment (a stored "CMT" service block) and the data CRC32
// of each file. Hand-written: no installed library exposes these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qlx::rar {

struct Rar5File {
  std::string name;              // as stored: UTF-8, '/' between folders
  bool directory = false;
  bool stored = false;           // compression method 0
  bool split = false;            // continues from or into another volume
  std::optional<std::uint32_t> crc;  // CRC32 of the unpacked data, when recorded
};

struct Rar5Scan {
  bool rar5 = false;             // the RAR 5 signature was found
  bool complete = false;         // every header up to the end block was read and checked
  std::optional<std::string> comment;  // stored comment, read whole
  std::vector<Rar5File> files;   // file blocks in archive order, up to where the walk stopped
};

// Reads the headers of the archive at `path`. Never fails: what cannot be read
// ends the walk (encrypted headers, a broken header, a truncated file).
Rar5Scan ScanRar5(const std::string& path);

}  // namespace qlx::rar
