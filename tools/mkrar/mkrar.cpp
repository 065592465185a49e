// The RAR 5 block layout written here: signature, main block, an optional
// comment service block, one file block per entry (data stored as is), end block.
// Every block: CRC32 | header size (vint) | type | flags | [extra size] | [data size]
// | fields; the CRC covers the size vint to the header's end, the size counts
// from the type. Hand-written: no installed library writes RAR.
#include "tools/mkrar/mkrar.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "archive/crc32.h"

namespace fs = std::filesystem;

namespace qlx::mkrar {

namespace {

constexpr unsigned char kSignature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
constexpr std::uint64_t kMainBlock = 1, kFileBlock = 2, kServiceBlock = 3, kEndBlock = 5;
constexpr std::uint64_t kHasExtra = 0x1, kHasData = 0x2, kSplitBefore = 0x8, kSplitAfter = 0x10;  // block flags
constexpr std::uint64_t kFileDirectory = 0x1, kFileTime = 0x2, kFileCrc = 0x4;  // file flags
constexpr std::uint64_t kArchiveVolume = 0x1, kArchiveVolumeNumber = 0x2;  // archive flags
constexpr std::uint64_t kEndMoreVolumes = 0x1;                               // end flags
constexpr std::uint64_t kHostUnix = 1, kExtraEncryption = 1, kExtraRedirection = 5;
constexpr std::uint64_t kRedirUnixSymlink = 1, kRedirJunction = 3, kRedirHardLink = 4, kRedirFileCopy = 5;
constexpr std::uint64_t kRedirDirectory = 0x1;  // redirection flags: the target is a folder
constexpr std::size_t kCopyBlock = 1 << 20;

void Vint(std::string& out, std::uint64_t v) {
  do {
    unsigned char b = v & 0x7F;
    v >>= 7;
    if (v != 0) b |= 0x80;
    out += static_cast<char>(b);
  } while (v != 0);
}

// A UTF-8 path as std::filesystem takes it on every platform (never through a
// narrow code page).
fs::path Native(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

void U32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t Crc(const void* data, std::size_t size, std::uint32_t crc = 0) {
  return archive::Crc32(crc, data, size);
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

// What a file block says besides its name.
struct FileFields {
  std::uint64_t file_flags = 0;
  std::uint64_t data_size = 0;      // bytes stored after the header
  std::uint64_t unpacked_size = 0;  // as declared
  std::uint64_t attributes = 0;
  std::uint32_t mtime = 0;
  std::uint32_t crc = 0;
  std::uint64_t block_flags = 0;    // split marks
  std::string extra;                // extra records, each with its size
  bool corrupt_crc = false;
};

// One extra record: its size, then type and body.
std::string ExtraRecord(std::uint64_t type, const std::string& body) {
  std::string record;
  Vint(record, type);
  record += body;
  std::string out;
  Vint(out, record.size());
  return out + record;
}

std::string Redirection(std::uint64_t type, std::uint64_t flags, const std::string& target) {
  std::string body;
  Vint(body, type);
  Vint(body, flags);
  Vint(body, target.size());
  body += target;
  return ExtraRecord(kExtraRedirection, body);
}

// The header of a file or service block.
std::string FileHeader(std::uint64_t type, const std::string& name, const FileFields& f) {
  std::string body;
  Vint(body, type);
  // The data size is written even when it is 0: readers expect it in every file block.
  Vint(body, (f.extra.empty() ? 0 : kHasExtra) | kHasData | f.block_flags);
  if (!f.extra.empty()) Vint(body, f.extra.size());
  Vint(body, f.data_size);
  Vint(body, f.file_flags);
  Vint(body, f.unpacked_size);
  Vint(body, f.attributes);
  if (f.file_flags & kFileTime) U32(body, f.mtime);
  if (f.file_flags & kFileCrc) U32(body, f.crc);
  Vint(body, 0);  // compression: version 0, method 0 (store)
  Vint(body, kHostUnix);
  Vint(body, name.size());
  body += name;
  body += f.extra;
  return Block(body, f.corrupt_crc);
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
  std::ifstream in(Native(e.source), std::ios::binary);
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
  std::ifstream in(Native(e.source), std::ios::binary);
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

// The RAR 4 layout: marker block, main header, one file header per entry
// (data stored as is), end block. Every header: CRC16 (the low half of the
// CRC32 of the header from its type on) | type | flags (2) | size (2) | fields.
constexpr unsigned char kSignature4[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr unsigned char kMainHeader4 = 0x73, kFileHeader4 = 0x74, kEndHeader4 = 0x7B;
constexpr std::uint16_t kLongBlock4 = 0x8000, kDirectory4 = 0x00E0, kUnicodeName4 = 0x0200;
constexpr std::uint16_t kSkipIfUnknown4 = 0x4000;
constexpr unsigned char kHostUnix4 = 3, kVersion29 = 29, kStored4 = 0x30;

void U16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// One header: `fields` are what follows the size.
std::string Header4(unsigned char type, std::uint16_t flags, const std::string& fields) {
  std::string body;
  body += static_cast<char>(type);
  U16(body, flags);
  U16(body, static_cast<std::uint16_t>(2 + body.size() + 2 + fields.size()));
  body += fields;
  std::string out;
  U16(out, static_cast<std::uint16_t>(Crc(body.data(), body.size()) & 0xFFFF));
  return out + body;
}

// Seconds since 1970 as the MS-DOS date and time the header holds (UTC).
std::uint32_t DosTime(std::uint32_t seconds) {
  std::int64_t days = seconds / 86400;
  const std::uint32_t rest = seconds % 86400;
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return static_cast<std::uint32_t>(((year - 1980) << 25) | (month << 21) | (day << 16) | ((rest / 3600) << 11) |
                                    (((rest / 60) % 60) << 5) | ((rest % 60) / 2));
}

void WriteArchive4(std::ofstream& out, const std::vector<Entry>& entries, const Options& options) {
  if (options.comment || options.volume != 0 || options.corrupt_data >= 0 || options.corrupt_header_crc >= 0)
    throw std::runtime_error("the RAR 4 layout is written without comment, volumes or damage");
  out.write(reinterpret_cast<const char*>(kSignature4), sizeof(kSignature4));
  Put(out, Header4(kMainHeader4, 0, std::string(6, '\0')));
  for (const Entry& e : entries) {
    std::string data;
    std::uint16_t flags = kLongBlock4;
    std::uint32_t attributes = 0100644;
    switch (e.kind) {
      case Entry::Kind::File:
        if (!e.source.empty() || e.declared_size || e.split_before || e.split_after || e.encrypted)
          throw std::runtime_error("the RAR 4 layout takes a file's data as given, nothing more");
        data = e.data;
        break;
      case Entry::Kind::Folder:
        flags |= kDirectory4;
        attributes = 040755;
        break;
      case Entry::Kind::Symlink:
        data = e.target;  // the link's data is its target
        attributes = 0120777;
        break;
      default:
        throw std::runtime_error("the RAR 4 layout holds files, folders and symbolic links only");
    }
    // A name with bytes beyond ASCII is marked as Unicode; without the zero
    // byte that would start the packed form, readers take it as UTF-8.
    if (std::any_of(e.name.begin(), e.name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      flags |= kUnicodeName4;
    std::string fields;
    U32(fields, static_cast<std::uint32_t>(data.size()));  // packed size
    U32(fields, static_cast<std::uint32_t>(data.size()));  // unpacked size
    fields += static_cast<char>(kHostUnix4);
    U32(fields, Crc(data.data(), data.size()));
    U32(fields, DosTime(e.mtime));
    fields += static_cast<char>(kVersion29);
    fields += static_cast<char>(kStored4);
    U16(fields, static_cast<std::uint16_t>(e.name.size()));
    U32(fields, attributes);
    fields += e.name;
    Put(out, Header4(kFileHeader4, flags, fields));
    Put(out, data);
  }
  Put(out, Header4(kEndHeader4, kSkipIfUnknown4, ""));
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

Entry Entry::HardLink(std::string name, std::string target) {
  Entry e = Symlink(std::move(name), std::move(target));
  e.kind = Kind::HardLink;
  return e;
}

Entry Entry::FileCopy(std::string name, std::string target) {
  Entry e = Symlink(std::move(name), std::move(target));
  e.kind = Kind::FileCopy;
  return e;
}

Entry Entry::Junction(std::string name, std::string target) {
  Entry e = Symlink(std::move(name), std::move(target));
  e.kind = Kind::Junction;
  return e;
}

void WriteArchive(const std::string& path, const std::vector<Entry>& entries, const Options& options) {
  std::ofstream out(Native(path), std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  if (options.format == 4) {
    WriteArchive4(out, entries, options);
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    return;
  }
  if (options.format != 5) throw std::runtime_error("mkrar writes RAR 5 or RAR 4 archives");
  out.write(reinterpret_cast<const char*>(kSignature), sizeof(kSignature));

  std::string main;
  Vint(main, kMainBlock);
  Vint(main, 0);  // block flags
  if (options.volume == 0) {
    Vint(main, 0);  // archive flags: one volume, not solid
  } else if (options.volume == 1) {
    Vint(main, kArchiveVolume);
  } else {
    Vint(main, kArchiveVolume | kArchiveVolumeNumber);
    Vint(main, static_cast<std::uint64_t>(options.volume - 1));
  }
  Put(out, Block(main, false));

  if (options.comment) {
    const std::string& text = *options.comment;
    FileFields f;
    f.file_flags = kFileCrc;
    f.data_size = f.unpacked_size = text.size();
    f.crc = Crc(text.data(), text.size());
    Put(out, FileHeader(kServiceBlock, "CMT", f));
    Put(out, text);
  }

  std::vector<std::pair<std::string, std::uint64_t>> sizes;  // of the files written so far
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    FileFields f;
    f.mtime = e.mtime;
    f.corrupt_crc = options.corrupt_header_crc == static_cast<int>(i);
    f.file_flags = kFileTime;
    switch (e.kind) {
      case Entry::Kind::Folder:
        f.file_flags |= kFileDirectory;
        f.attributes = 040755;
        Put(out, FileHeader(kFileBlock, e.name, f));
        break;
      case Entry::Kind::Symlink:
        f.attributes = 0120777;
        f.extra = Redirection(kRedirUnixSymlink, 0, e.target);
        Put(out, FileHeader(kFileBlock, e.name, f));
        break;
      case Entry::Kind::Junction:
        f.file_flags |= kFileDirectory;
        f.attributes = 040755;
        f.extra = Redirection(kRedirJunction, kRedirDirectory, e.target);
        Put(out, FileHeader(kFileBlock, e.name, f));
        break;
      case Entry::Kind::HardLink:
      case Entry::Kind::FileCopy: {
        f.attributes = 0100644;
        for (const auto& [name, size] : sizes)
          if (name == e.target) f.unpacked_size = size;
        f.extra = Redirection(e.kind == Entry::Kind::HardLink ? kRedirHardLink : kRedirFileCopy, 0, e.target);
        Put(out, FileHeader(kFileBlock, e.name, f));
        break;
      }
      case Entry::Kind::File: {
        const Source s = Measure(e);
        f.file_flags |= kFileCrc;
        f.attributes = 0100644;
        f.data_size = s.size;
        f.unpacked_size = e.declared_size.value_or(s.size);
        f.crc = s.crc;
        if (e.split_before) f.block_flags |= kSplitBefore;
        if (e.split_after) f.block_flags |= kSplitAfter;
        if (e.encrypted) {
          // Version 0, no flags, 2^15 key iterations, then salt and IV (16 bytes each).
          std::string body;
          Vint(body, 0);
          Vint(body, 0);
          body += static_cast<char>(15);
          body += std::string(32, '\x5A');
          f.extra = ExtraRecord(kExtraEncryption, body);
        }
        Put(out, FileHeader(kFileBlock, e.name, f));
        CopyData(out, e, s.size, options.corrupt_data == static_cast<int>(i));
        sizes.emplace_back(e.name, f.unpacked_size);
        break;
      }
    }
  }

  std::string end;
  Vint(end, kEndBlock);
  Vint(end, 0);  // block flags
  Vint(end, options.more_volumes ? kEndMoreVolumes : 0);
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
