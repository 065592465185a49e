#include "archive/rar_scan.h"
#include "archive/crc32.h"

#include <cstring>
#include <fstream>

#include "platform/paths.h"

namespace qlx::archive {

namespace {

constexpr unsigned char kSignature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
// RAR 1.5 to 4: the marker block "Rar!" 1A 07 00, then the main header:
// CRC16 (2) | type 0x73 (1) | flags (2) | size (2) | reserved (6).
constexpr unsigned char kSignature4[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr unsigned char kMainHeader4 = 0x73;
constexpr unsigned kVolume4 = 0x0001;
// A self-extracting archive carries its module before the signature.
constexpr std::size_t kMaxSfxSearch = 1 << 20;
constexpr std::uint64_t kMaxHeaderSize = 2 * 1024 * 1024;
constexpr std::uint64_t kMaxCommentSize = 256 * 1024;

constexpr std::uint64_t kMainBlock = 1, kFileBlock = 2, kServiceBlock = 3, kEncryptionBlock = 4, kEndBlock = 5;
constexpr std::uint64_t kArchiveVolume = 0x1;  // archive flags of the main block
constexpr std::uint64_t kHasExtra = 0x1, kHasData = 0x2, kSplitBefore = 0x8, kSplitAfter = 0x10;  // block flags
constexpr std::uint64_t kFileDirectory = 0x1, kFileTime = 0x2, kFileCrc = 0x4;  // file flags

// Reads vints and fixed fields from one header's bytes; any overrun sets `bad`.
struct Reader {
  const unsigned char* p;
  const unsigned char* end;
  bool bad = false;

  std::uint64_t Vint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p >= end) break;
      unsigned char b = *p++;
      value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return value;
    }
    bad = true;
    return 0;
  }
  std::uint32_t U32() {
    if (end - p < 4) {
      bad = true;
      return 0;
    }
    std::uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    p += 4;
    return v;
  }
  std::string Bytes(std::uint64_t n) {
    if (static_cast<std::uint64_t>(end - p) < n) {
      bad = true;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    p += n;
    return s;
  }
};

bool Read(std::ifstream& f, void* out, std::size_t n) {
  f.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(f.gcount()) == n;
}

// Finds the first signature (RAR 5 or older) and leaves the stream just after
// it. Returns the format, 0 when there is none.
int FindSignature(std::ifstream& f) {
  std::vector<unsigned char> buf(kMaxSfxSearch + sizeof(kSignature));
  f.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
  const std::size_t n = static_cast<std::size_t>(f.gcount());
  f.clear();
  for (std::size_t i = 0; i + sizeof(kSignature4) <= n; ++i) {
    if (i + sizeof(kSignature) <= n && std::memcmp(buf.data() + i, kSignature, sizeof(kSignature)) == 0) {
      f.seekg(static_cast<std::streamoff>(i + sizeof(kSignature)));
      return f ? 5 : 0;
    }
    if (std::memcmp(buf.data() + i, kSignature4, sizeof(kSignature4)) == 0) {
      f.seekg(static_cast<std::streamoff>(i + sizeof(kSignature4)));
      return f ? 4 : 0;
    }
  }
  return 0;
}

// The volume flag of a RAR 4 main header, right after the marker block.
bool Rar4Volume(std::ifstream& f) {
  unsigned char main[7];
  if (!Read(f, main, sizeof(main)) || main[2] != kMainHeader4) return false;
  return ((main[3] | (main[4] << 8)) & kVolume4) != 0;
}

// RAR 4 headers: CRC16 | type | flags (2) | size (2); a long block (or any
// file header) adds a 4-byte data size. A file header then holds: unpacked
// size (4) | host OS (1) | CRC32 (4) | time (4) | version (1) | method (1) |
// name size (2) | attributes (4) | [high packed and unpacked sizes (4 + 4)] |
// name.
constexpr unsigned char kFileHeader4 = 0x74, kEndHeader4 = 0x7B;
constexpr unsigned kLongBlock4 = 0x8000, kEncrypted4 = 0x0004, kLarge4 = 0x0100;
constexpr unsigned kEncryptedHeaders4 = 0x0080;  // of the main header
constexpr unsigned kDirectory4 = 0x00E0;  // all three dictionary bits: a folder
constexpr unsigned char kHostUnix4 = 3;

unsigned Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

namespace {

// Walks the RAR 4 headers of `f` (just after the marker block) and calls
// `file` for each file header, with the stream at the file's data; `file`
// leaves the stream where it was. Returns true when the walk reached the end
// header or the file's end at a block boundary (every header read and
// checked), false when a header could not be read or the headers are encrypted.
template <typename OnFile>
bool WalkRar4(std::ifstream& f, OnFile file) {
  std::vector<unsigned char> header;
  for (bool main = true;; main = false) {
    unsigned char base[7];
    if (!Read(f, base, sizeof(base))) {
      f.clear();
      return !main && f.peek() == std::char_traits<char>::eof();
    }
    const unsigned type = base[2], flags = Le16(base + 3), size = Le16(base + 5);
    if (size < sizeof(base)) return false;
    header.assign(base, base + sizeof(base));
    header.resize(size);
    if (!Read(f, header.data() + sizeof(base), size - sizeof(base))) return false;
    if ((Crc32(0, header.data() + 2, header.size() - 2) & 0xFFFF) != Le16(base)) return false;
    if (main && (flags & kEncryptedHeaders4) != 0) return false;
    if (type == kEndHeader4) return true;
    std::uint64_t data_size = 0;
    if (type == kFileHeader4 || (flags & kLongBlock4) != 0) {
      if (size < 11) return false;
      data_size = Le32(header.data() + 7);
    }
    if (type == kFileHeader4) {
      if (size < 32) return false;
      std::uint64_t unpacked = Le32(header.data() + 11);
      if ((flags & kLarge4) != 0) {
        if (size < 40) return false;
        data_size |= static_cast<std::uint64_t>(Le32(header.data() + 32)) << 32;
        unpacked |= static_cast<std::uint64_t>(Le32(header.data() + 36)) << 32;
      }
      if (!file(header, flags, data_size, unpacked)) return false;
    }
    if (data_size > 0 && !f.seekg(static_cast<std::streamoff>(data_size), std::ios::cur)) return false;
  }
}

}  // namespace

std::vector<std::pair<std::size_t, std::string>> Rar4LinkTargets(const std::string& path, std::size_t max_target) {
  std::vector<std::pair<std::size_t, std::string>> links;
  std::ifstream f(qlx::NativePath(path), std::ios::binary);
  if (!f || FindSignature(f) != 4) return links;
  std::size_t file_index = 0;
  WalkRar4(f, [&](const std::vector<unsigned char>& header, unsigned flags, std::uint64_t data_size, std::uint64_t) {
    const unsigned char host = header[15];
    const std::uint32_t crc = Le32(header.data() + 16);
    const std::uint32_t attributes = Le32(header.data() + 28);
    const bool link = host == kHostUnix4 && (attributes & 0xF000) == 0xA000;
    if (link && (flags & kEncrypted4) == 0 && data_size <= max_target) {
      std::string target(static_cast<std::size_t>(data_size), '\0');
      const std::streampos data_start = f.tellg();
      if (!Read(f, target.data(), target.size())) return false;
      if (Crc32(0, target.data(), target.size()) == crc) links.emplace_back(file_index, std::move(target));
      if (!f.seekg(data_start)) return false;
    }
    ++file_index;
    return true;
  });
  return links;
}

RarScan ScanRar(const std::string& path) {
  RarScan scan;
  std::ifstream f(qlx::NativePath(path), std::ios::binary);
  if (!f) return scan;
  scan.format = FindSignature(f);
  if (scan.format == 4) {
    const std::streampos main = f.tellg();
    scan.volume = Rar4Volume(f);
    // The files, for their count and checksums (names and links are read by
    // the library, and by Rar4LinkTargets).
    f.clear();
    if (!f.seekg(main)) return scan;
    scan.complete = WalkRar4(f, [&](const std::vector<unsigned char>& header, unsigned flags, std::uint64_t data_size,
                                    std::uint64_t unpacked) {
      RarFile entry;
      entry.directory = (flags & kDirectory4) == kDirectory4;
      entry.crc = Le32(header.data() + 16);
      entry.encrypted = (flags & kEncrypted4) != 0;
      entry.split_before = (flags & 0x01) != 0;
      entry.split_after = (flags & 0x02) != 0;
      entry.stored = header[25] == 0x30;
      entry.unpacked_size = unpacked;
      entry.data_offset = static_cast<std::uint64_t>(static_cast<std::streamoff>(f.tellg()));
      entry.data_size = data_size;
      scan.files.push_back(std::move(entry));
      return true;
    });
    return scan;
  }
  if (scan.format != 5) return scan;

  std::vector<unsigned char> header;
  for (;;) {
    unsigned char start[7];  // CRC32 and up to three bytes of header size
    if (!Read(f, start, sizeof(start))) return scan;
    std::uint64_t size = 0;
    int size_len = 0;
    for (; size_len < 3; ++size_len) {
      size |= static_cast<std::uint64_t>(start[4 + size_len] & 0x7F) << (7 * size_len);
      if ((start[4 + size_len] & 0x80) == 0) break;
    }
    if (size_len == 3 || size == 0 || size > kMaxHeaderSize) return scan;
    ++size_len;
    // Header bytes as the CRC covers them: the size vint, then `size` bytes.
    header.assign(start + 4, start + 7);
    header.resize(static_cast<std::size_t>(size_len + size));
    std::size_t have = 3;
    std::size_t want = header.size() > have ? header.size() - have : 0;
    if (header.size() < have) {
      // The header is shorter than what was read ahead: step back.
      if (!f.seekg(-static_cast<std::streamoff>(have - header.size()), std::ios::cur)) return scan;
    } else if (want > 0 && !Read(f, header.data() + have, want)) {
      return scan;
    }
    std::uint32_t stored_crc = start[0] | (start[1] << 8) | (start[2] << 16) | (static_cast<std::uint32_t>(start[3]) << 24);
    if (Crc32(0, header.data(), header.size()) != stored_crc) return scan;

    Reader r{header.data() + size_len, header.data() + header.size()};
    std::uint64_t type = r.Vint();
    std::uint64_t flags = r.Vint();
    const std::uint64_t extra_size = (flags & kHasExtra) != 0 ? r.Vint() : 0;
    std::uint64_t data_size = (flags & kHasData) != 0 ? r.Vint() : 0;
    if (r.bad) return scan;

    if (type == kEncryptionBlock) {
      scan.encrypted_headers = true;
      return scan;
    }
    if (type == kMainBlock) {
      scan.volume = (r.Vint() & kArchiveVolume) != 0;
      if (r.bad) return scan;
    }
    if (type == kEndBlock) {
      scan.complete = true;
      return scan;
    }
    std::string comment;
    if (type == kFileBlock || type == kServiceBlock) {
      RarFile entry;
      std::uint64_t file_flags = r.Vint();
      entry.unpacked_size = r.Vint();
      r.Vint();  // attributes
      if ((file_flags & kFileTime) != 0) r.U32();
      if ((file_flags & kFileCrc) != 0) entry.crc = r.U32();
      std::uint64_t compression = r.Vint();
      r.Vint();  // host OS
      std::uint64_t name_len = r.Vint();
      entry.name = r.Bytes(name_len);
      if (r.bad || extra_size > static_cast<std::uint64_t>(r.end - r.p)) return scan;
      // The extra area ends the header: a file encryption record (type 1) marks
      // encrypted data; a redirection record (type 5) makes a link or a copy.
      Reader extra{r.end - extra_size, r.end};
      while (!extra.bad && extra.p < extra.end) {
        const std::uint64_t record_size = extra.Vint();
        if (extra.bad || record_size == 0 || record_size > static_cast<std::uint64_t>(extra.end - extra.p)) break;
        const unsigned char* record_end = extra.p + record_size;
        Reader record{extra.p, record_end};
        const std::uint64_t record_type = record.Vint();
        if (record_type == 1) entry.encrypted = true;
        if (record_type == 5) {
          const std::uint64_t redirection = record.Vint();
          record.Vint();  // flags
          std::string target = record.Bytes(record.Vint());
          if (!record.bad) {
            entry.redirection = redirection;
            entry.redirection_target = std::move(target);
          }
        }
        extra.p = record_end;
      }
      entry.data_offset = static_cast<std::uint64_t>(static_cast<std::streamoff>(f.tellg()));
      entry.data_size = data_size;
      entry.directory = (file_flags & kFileDirectory) != 0;
      entry.stored = ((compression >> 7) & 7) == 0;
      entry.split_before = (flags & kSplitBefore) != 0;
      entry.split_after = (flags & kSplitAfter) != 0;
      if (type == kFileBlock) {
        scan.files.push_back(std::move(entry));
      } else if (entry.name == "CMT" && entry.stored && !entry.split_before && !entry.split_after && data_size <= kMaxCommentSize) {
        comment.resize(static_cast<std::size_t>(data_size));
        if (!Read(f, comment.data(), comment.size())) return scan;
        if (!entry.crc || Crc32(0, comment.data(), comment.size()) == *entry.crc) scan.comment = comment;
        continue;
      }
    } else if (type != kMainBlock) {
      // Unknown block types are skipped by their sizes.
    }
    if (data_size > 0 && !f.seekg(static_cast<std::streamoff>(data_size), std::ios::cur)) return scan;
  }
}

}  // namespace qlx::archive
