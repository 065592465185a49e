// A walk over the block headers of a RAR 5 archive, for what libarchive does not
// give: the archive comment (a stored "CMT" service block) and the data CRC32
// of each file. Hand-written: no installed library exposes these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qlx::archive {

struct Rar5File {
  std::string name;              // as stored: UTF-8, '/' between folders
  bool directory = false;
  bool stored = false;           // compression method 0
  bool split = false;            // continues from or into another volume
  std::optional<std::uint32_t> crc;  // CRC32 of the unpacked data, when recorded
  bool encrypted = false;        // the data is encrypted (a file encryption record)
  // A file system redirection record: its type (1 Unix link, 2 Windows link,
  // 3 junction, 4 hard link, 5 copy of an earlier file; 0 for none) and target.
  std::uint64_t redirection = 0;
  std::string redirection_target;
  std::uint64_t unpacked_size = 0;
  std::uint64_t data_offset = 0; // where the packed data starts in the archive file
  std::uint64_t data_size = 0;   // its length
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

}  // namespace qlx::archive
