// The RAR 5 block layout written here: signature, main block, an optional
// comment service block, one file block per entry (data stored as is), end block.
// Every block: CRC32 | header size (vint) | type | flags | [extra size] | [data size]
// | fields; the CRC covers the size vint to the header's end, the size counts
// from the type. Hand-written: no installed library writes RAR.
#include "tools/mkrar/mkrar.h"

#include <libdeflate.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qlx::mkrar {

namespace {

constexpr unsigned char kSignature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
constexpr std::uint64_t kMainBlock = 1, kFileBlock = 2, kServiceBlock = 3, kEndBlock = 5;
constexpr std::uint64_t kHasExtra = 0x1, kHasData = 0x2;  // block flags
constexpr std::uint64_t kFileDirectory = 0x1, kFileTime = 0x2, kFileCrc = 0x4;  // file flags
constexpr std::uint64_t kHostUnix = 1, kExtraRedirection = 5, kRedirUnixSymlink = 1;
constexpr std::size_t kCopyBlock = 1 << 20;

void Vint(std::string& out, std::uint64_t v) {
  do {
    unsigned char b = v & 0x7F;
    v >>= 7;
    if (v != 0) b |= 0x80;
    out += static_cast<char>(b);
  } while (v != 0);
}

void U32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t Crc(const void* data, std::size_t size, std::uint32_t crc = 0) {
  return libdeflate_crc32(crc, data, size);
}

// One block: `body` is everything from the type to the header's end.
std::string Block(const std::string& body, bool corrupt_crc) {
  std::string sized;
  Vint(sized, body.size());
  sized += body;
  std::uint32_t crc = Crc(sized.data(), sized.size());
  if (corrupt_crc) crc ^= 0xFFFFFFFFu;
  std::string out;
  U32(out, crc);
  return out + sized;
}

// The header of a file or service block.
std::string FileHeader(std::uint64_t type, const std::string& name, std::uint64_t file_flags,
                       std::uint64_t size, std::uint64_t attributes, std::uint32_t mtime,
                       std::uint32_t crc, const std::string& extra, bool corrupt_crc) {
  std::string body;
  Vint(body, type);
  // The data size is written even when it is 0: readers expect it in every file block.
  Vint(body, (extra.empty() ? 0 : kHasExtra) | kHasData);
  if (!extra.empty()) Vint(body, extra.size());
  Vint(body, size);
  Vint(body, file_flags);
  Vint(body, size);
  Vint(body, attributes);
  if (file_flags & kFileTime) U32(body, mtime);
  if (file_flags & kFileCrc) U32(body, crc);
  Vint(body, 0);  // compression: version 0, method 0 (store)
  Vint(body, kHostUnix);
  Vint(body, name.size());
  body += name;
  body += extra;
  return Block(body, corrupt_crc);
}

void Put(std::ofstream& out, const std::string& bytes) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }

struct Source {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

Source Measure(const Entry& e) {
  Source s;
  if (e.source.empty()) {
    s.size = e.data.size();
    s.crc = Crc(e.data.data(), e.data.size());
    return s;
  }
  std::ifstream in(e.source, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + e.source);
  std::vector<char> buf(kCopyBlock);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::size_t n = static_cast<std::size_t>(in.gcount());
    s.crc = Crc(buf.data(), n, s.crc);
    s.size += n;
  }
  return s;
}

// Writes the entry's data, flipping the middle byte when asked.
void CopyData(std::ofstream& out, const Entry& e, std::uint64_t size, bool corrupt) {
  const std::uint64_t flip_at = size / 2;
  if (e.source.empty()) {
    std::string data = e.data;
    if (corrupt && !data.empty()) data[flip_at] = static_cast<char>(data[flip_at] ^ 0xFF);
    Put(out, data);
    return;
  }
  std::ifstream in(e.source, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + e.source);
  std::vector<char> buf(kCopyBlock);
  std::uint64_t done = 0;
  while (done < size) {
    in.read(buf.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(buf.size(), size - done)));
    std::size_t n = static_cast<std::size_t>(in.gcount());
    if (n == 0) throw std::runtime_error(e.source + " changed while it was stored");
    if (corrupt && flip_at >= done && flip_at < done + n) buf[flip_at - done] = static_cast<char>(buf[flip_at - done] ^ 0xFF);
    out.write(buf.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

}  // namespace

Entry Entry::File(std::string name, std::string data) {
  Entry e;
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}

Entry Entry::FileFrom(std::string name, std::string source_path) {
  Entry e;
  e.name = std::move(name);
  e.source = std::move(source_path);
  return e;
}

Entry Entry::Folder(std::string name) {
  Entry e;
  e.kind = Kind::Folder;
  e.name = std::move(name);
  return e;
}

Entry Entry::Symlink(std::string name, std::string target) {
  Entry e;
  e.kind = Kind::Symlink;
  e.name = std::move(name);
  e.target = std::move(target);
  return e;
}

void WriteArchive(const std::string& path, const std::vector<Entry>& entries, const Options& options) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(kSignature), sizeof(kSignature));

  std::string main;
  Vint(main, kMainBlock);
  Vint(main, 0);  // block flags
  Vint(main, 0);  // archive flags: one volume, not solid
  Put(out, Block(main, false));

  if (options.comment) {
    const std::string& text = *options.comment;
    Put(out, FileHeader(kServiceBlock, "CMT", kFileCrc, text.size(), 0, 0, Crc(text.data(), text.size()), {}, false));
    Put(out, text);
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const bool bad_crc = options.corrupt_header_crc == static_cast<int>(i);
    switch (e.kind) {
      case Entry::Kind::Folder:
        Put(out, FileHeader(kFileBlock, e.name, kFileDirectory | kFileTime, 0, 040755, e.mtime, 0, {}, bad_crc));
        break;
      case Entry::Kind::Symlink: {
        std::string record;
        Vint(record, kExtraRedirection);
        Vint(record, kRedirUnixSymlink);
        Vint(record, 0);  // redirection flags: the target is not known to be a folder
        Vint(record, e.target.size());
        record += e.target;
        std::string extra;
        Vint(extra, record.size());
        extra += record;
        Put(out, FileHeader(kFileBlock, e.name, kFileTime, 0, 0120777, e.mtime, 0, extra, bad_crc));
        break;
      }
      case Entry::Kind::File: {
        const Source s = Measure(e);
        Put(out, FileHeader(kFileBlock, e.name, kFileTime | kFileCrc, s.size, 0100644, e.mtime, s.crc, {}, bad_crc));
        CopyData(out, e, s.size, options.corrupt_data == static_cast<int>(i));
        break;
      }
    }
  }

  std::string end;
  Vint(end, kEndBlock);
  Vint(end, 0);  // block flags
  Vint(end, 0);  // end flags: the last volume
  Put(out, Block(end, false));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<Entry> EntriesFromDisk(const std::string& disk_path, const std::string& stored_as) {
  std::vector<Entry> entries;
  const auto status = fs::symlink_status(disk_path);
  if (fs::is_symlink(status)) {
    entries.push_back(Entry::Symlink(stored_as, fs::read_symlink(disk_path).string()));
  } else if (fs::is_directory(status)) {
    entries.push_back(Entry::Folder(stored_as));
    std::vector<fs::path> children;
    for (const auto& child : fs::directory_iterator(disk_path)) children.push_back(child.path());
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
      auto more = EntriesFromDisk(child.string(), stored_as + "/" + child.filename().string());
      entries.insert(entries.end(), more.begin(), more.end());
    }
  } else if (fs::is_regular_file(status)) {
    entries.push_back(Entry::FileFrom(stored_as, disk_path));
  } else {
    throw std::runtime_error(disk_path + " is not a file, folder or link");
  }
  return entries;
}

}  // namespace qlx::mkrar
