// A walk over the block headers of a RAR archive, for what libarchive does not
// give: whether the archive is one volume of a set (RAR 4 and 5), and for RAR 5
// the archive comment (a stored "CMT" service block), the data CRC32, split and
// encryption marks and link records of each file. Hand-written: no installed
// library exposes these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qlx::archive {

struct RarFile {
  std::string name;              // as stored: UTF-8, '/' between folders
  bool directory = false;
  bool stored = false;           // compression method 0
  bool split_before = false;     // the data begins in an earlier volume
  bool split_after = false;      // the data goes on in a later volume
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

struct RarScan {
  int format = 0;                // 5 or 4 once that signature was found; 0 for none
  bool volume = false;           // the main header marks the archive as one volume of a set
  bool complete = false;         // every header up to the end block was read and checked
  // RAR 5 only:
  bool encrypted_headers = false;  // the headers after the main one are encrypted: not read
  std::optional<std::string> comment;  // stored comment, read whole
  // File blocks in archive order, up to where the walk stopped. Of a RAR 4
  // archive: the flags, sizes and CRC32 of each (no names, links or comment).
  std::vector<RarFile> files;
};

// Reads the headers of the archive at `path`. Never fails: what cannot be read
// ends the walk (encrypted headers, a broken header, a truncated file).
RarScan ScanRar(const std::string& path);

// The targets of the symbolic links of a RAR 4 archive, by the link's place
// among the archive's file headers (0 for the first). A RAR 4 link (a file of a
// Unix host with the link mode) stores its target as its data, always as is,
// and the UnRAR library reports such a link without its target. A target
// longer than `max_target` bytes, of encrypted data or whose CRC32 does not
// match is left out, as is everything after a header that cannot be read.
std::vector<std::pair<std::size_t, std::string>> Rar4LinkTargets(const std::string& path, std::size_t max_target);

}  // namespace qlx::archive
