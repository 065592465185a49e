// A writer of store-only RAR archives (RAR 5, or the RAR 4 layout for files,
// folders and symbolic links), for tests, the demo and the benchmarks.
// Entry names are written exactly as given, so tests can make hostile archives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qlx::mkrar {

struct Entry {
  // Links: a symbolic link (Unix), a hard link or a copy of an earlier entry,
  // a junction (a Windows folder link).
  enum class Kind { File, Folder, Symlink, HardLink, FileCopy, Junction };
  Kind kind = Kind::File;
  std::string name;          // stored verbatim (UTF-8; '/' between folders by convention)
  std::string data;          // File: the contents, unless `source` is set
  std::string source;        // File: a file on disk whose bytes are stored instead
  std::string target;        // links: the target, verbatim
  std::uint32_t mtime = 1700000000;  // seconds since 1970
  // File: the unpacked size its header declares, when not that of the data
  // stored (a header that lies).
  std::optional<std::uint64_t> declared_size;
  // File: the data begins in an earlier volume / goes on in a later one.
  bool split_before = false;
  bool split_after = false;
  // File: the header says the data is encrypted (it is stored as given: no
  // reader can decrypt it, but none should try without a password).
  bool encrypted = false;

  static Entry File(std::string name, std::string data);
  static Entry FileFrom(std::string name, std::string source_path);
  static Entry Folder(std::string name);
  static Entry Symlink(std::string name, std::string target);
  // A hard link or a file copy of the earlier entry `target`; its header
  // declares that entry's size and stores no data.
  static Entry HardLink(std::string name, std::string target);
  static Entry FileCopy(std::string name, std::string target);
  static Entry Junction(std::string name, std::string target);
};

// The entry with its header changed: a declared size other than that of its
// data, data split across volumes, or the encrypted flag.
inline Entry Declared(Entry e, std::uint64_t size) {
  e.declared_size = size;
  return e;
}
inline Entry Split(Entry e, bool before, bool after) {
  e.split_before = before;
  e.split_after = after;
  return e;
}
inline Entry Encrypted(Entry e) {
  e.encrypted = true;
  return e;
}

struct Options {
  std::optional<std::string> comment;  // stored as the archive comment, before the first entry
  // Index into the entries (0-based) of a file whose middle data byte is
  // flipped after its CRC was recorded; -1 for none.
  int corrupt_data = -1;
  // Index of an entry whose header carries a wrong CRC; -1 for none.
  int corrupt_header_crc = -1;
  // The archive is volume `volume` (1 for the first) of a set; 0 for a whole archive.
  int volume = 0;
  // With `volume`: more volumes follow this one.
  bool more_volumes = false;
  // 5, or 4 for the older layout (the archiver's 2.9 format), which holds
  // files, folders and symbolic links only (the target stored as the link's
  // data) and none of the options above: anything else throws.
  int format = 5;
};

// Writes the archive to `path` (replacing it). Throws std::runtime_error when
// a source cannot be read or the archive cannot be written.
void WriteArchive(const std::string& path, const std::vector<Entry>& entries, const Options& options = {});

// The entries for a file or a folder tree on disk, stored under `stored_as`
// (folders first, then their contents, in name order).
std::vector<Entry> EntriesFromDisk(const std::string& disk_path, const std::string& stored_as);

}  // namespace qlx::mkrar
