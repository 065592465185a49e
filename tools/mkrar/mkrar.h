// A writer of store-only RAR 5 archives, for tests, the demo and the benchmarks.
// Entry names are written exactly as given, so tests can make hostile archives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qlx::mkrar {

struct Entry {
  enum class Kind { File, Folder, Symlink };
  Kind kind = Kind::File;
  std::string name;          // stored verbatim (UTF-8; '/' between folders by convention)
  std::string data;          // File: the contents, unless `source` is set
  std::string source;        // File: a file on disk whose bytes are stored instead
  std::string target;        // Symlink: the link's target, verbatim
  std::uint32_t mtime = 1700000000;  // seconds since 1970

  static Entry File(std::string name, std::string data);
  static Entry FileFrom(std::string name, std::string source_path);
  static Entry Folder(std::string name);
  static Entry Symlink(std::string name, std::string target);
};

struct Options {
  std::optional<std::string> comment;  // stored as the archive comment, before the first entry
  // Index into the entries (0-based) of a file whose middle data byte is
  // flipped after its CRC was recorded; -1 for none.
  int corrupt_data = -1;
  // Index of an entry whose header carries a wrong CRC; -1 for none.
  int corrupt_header_crc = -1;
};

// Writes the archive to `path` (replacing it). Throws std::runtime_error when
// a source cannot be read or the archive cannot be written.
void WriteArchive(const std::string& path, const std::vector<Entry>& entries, const Options& options = {});

// The entries for a file or a folder tree on disk, stored under `stored_as`
// (folders first, then their contents, in name order).
std::vector<Entry> EntriesFromDisk(const std::string& disk_path, const std::string& stored_as);

}  // namespace qlx::mkrar
