// The RAR library's contract on libarchive, for machines without libunrar.
//
// libarchive neither reports archive comments, volume marks or link records of
// RAR 5, nor checks the data CRC of stored RAR 5 entries; these come from a walk
// over the headers (rar_scan.h), which also serves list mode whole. The data of
// a stored RAR 5 entry is copied here straight from the archive file and
// checked against the CRC32 its header records (libarchive would compute a CRC
// of its own and not check it, at a tenth of the speed).
//
// An entry is never padded: data that ends before the size its header declares
// is a failure (ERAR_BAD_DATA), whatever libarchive makes of it.
#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/rar_library.h"
#include "archive/rar_scan.h"

namespace fs = std::filesystem;

namespace qlx::archive {

namespace {

// Bytes libarchive reads from the archive per call.
constexpr std::size_t kReadBlock = 64 * 1024;
// Bytes copied per read when the data is copied straight from the archive.
constexpr std::size_t kCopyBlock = 1 << 20;

struct Handle {
  ::archive* a = nullptr;
  std::string path;
  std::function<void()> on_data;
  RarScan scan;
  bool from_scan = false;       // list mode served from the scanned headers alone
  bool verify = true;           // entries still line up with the scanned headers
  std::size_t index = 0;        // entries read so far
  archive_entry* entry = nullptr;  // current entry, valid until the next header read
  const RarFile* record = nullptr;  // its scanned header, when it lines up
  bool pending = false;         // a header was read and its entry not yet processed
  int failed = 0;               // sticky result code once an entry or a header failed
  std::ifstream raw;            // the archive file, for copying stored data
  std::vector<char> buffer;
  ~Handle() {
    if (a != nullptr) archive_read_free(a);
  }
};

// The entry's output file: closed, and removed unless kept, however the
// processing ends (a failure, or an exception from the data callback).
struct Output {
  std::FILE* file = nullptr;
  std::string path;
  bool keep = false;
  ~Output() {
    if (file != nullptr) std::fclose(file);
    std::error_code ec;
    if (!keep && !path.empty()) fs::remove(path, ec);
  }
  bool Close() {
    std::FILE* f = file;
    file = nullptr;
    return std::fclose(f) == 0;
  }
};

bool Mentions(::archive* a, const char* word) {
  const char* text = archive_error_string(a);
  return text != nullptr && std::strstr(text, word) != nullptr;
}

// The result code libunrar gives for what libarchive reported.
int CodeForFailure(::archive* a) {
  if (Mentions(a, "ncryption") || Mentions(a, "assphrase")) return ERAR_MISSING_PASSWORD;
  if (Mentions(a, "support unavailable") || Mentions(a, "not supported") || Mentions(a, "Unsupported"))
    return ERAR_UNKNOWN_FORMAT;
  return ERAR_BAD_DATA;
}

std::string EntryName(archive_entry* e) {
  const char* utf8 = archive_entry_pathname_utf8(e);
  if (utf8 == nullptr) utf8 = archive_entry_pathname(e);
  return utf8 != nullptr ? utf8 : "";
}

void FromRecord(const RarFile& r, EntryHeader& header) {
  if (r.directory) header.flags |= RHDF_DIRECTORY;
  if (r.encrypted) header.flags |= RHDF_ENCRYPTED;
  if (r.split_before) header.flags |= RHDF_SPLITBEFORE;
  if (r.split_after) header.flags |= RHDF_SPLITAFTER;
  header.unpacked_size = r.unpacked_size;
  header.redirection = static_cast<Redirection>(r.redirection);
  header.redirection_target = r.redirection_target;
}

class LibarchiveLibrary final : public Library {
 public:
  void* OpenArchive(const OpenRequest& request, ArchiveInfo& info) override {
    info = {};
    auto h = std::make_unique<Handle>();
    h->path = request.path;
    h->on_data = request.on_data;
    h->a = archive_read_new();
    if (h->a == nullptr) {
      info.result = ERAR_NO_MEMORY;
      return nullptr;
    }
    archive_read_support_format_rar(h->a);
    archive_read_support_format_rar5(h->a);
    if (archive_read_open_filename(h->a, h->path.c_str(), kReadBlock) != ARCHIVE_OK) {
      int err = archive_errno(h->a);
      if (err == ENOMEM) info.result = ERAR_NO_MEMORY;
      else if (Mentions(h->a, "Unrecognized archive format")) info.result = ERAR_BAD_ARCHIVE;
      else if (Mentions(h->a, "Failed to open")) info.result = ERAR_EOPEN;
      else info.result = ERAR_BAD_DATA;
      return nullptr;
    }
    h->scan = ScanRar(h->path);
    info.volume = h->scan.volume;
    info.comment = h->scan.comment;
    // Listing a solid archive through libarchive unpacks every entry; the
    // scanned headers say all a listing needs.
    h->from_scan = request.mode == RAR_OM_LIST && h->scan.format == 5 && h->scan.complete;
    return h.release();
  }

  void SetPassword(void* handle, const std::string& password) override {
    // libarchive decrypts no RAR entry; encrypted entries fail when processed.
    archive_read_add_passphrase(static_cast<Handle*>(handle)->a, password.c_str());
  }

  int ReadHeader(void* handle, EntryHeader& header) override {
    auto* h = static_cast<Handle*>(handle);
    if (h->failed != 0) return h->failed;
    header = {};
    h->pending = false;
    h->record = nullptr;
    if (h->from_scan) {
      if (h->index >= h->scan.files.size()) return ERAR_END_ARCHIVE;
      const RarFile& r = h->scan.files[h->index++];
      header.name = r.name;
      FromRecord(r, header);
      h->pending = true;
      return ERAR_SUCCESS;
    }
    int r = archive_read_next_header(h->a, &h->entry);
    if (r == ARCHIVE_EOF) {
      // libarchive takes a RAR 5 archive cut short between two blocks (a partial
      // download) for a whole one; its end block is then missing.
      if (h->scan.format == 5 && !h->scan.complete) return h->failed = ERAR_BAD_DATA;
      return ERAR_END_ARCHIVE;
    }
    if (r < ARCHIVE_WARN) return h->failed = CodeForFailure(h->a);

    header.name = EntryName(h->entry);
    if (h->verify && h->index < h->scan.files.size() && h->scan.files[h->index].name == header.name) {
      h->record = &h->scan.files[h->index];
    } else {
      h->verify = false;  // the headers no longer line up: check nothing from here on
    }
    ++h->index;
    h->pending = true;

    archive_entry* e = h->entry;
    if (h->record != nullptr) {
      FromRecord(*h->record, header);
    } else {
      header.unpacked_size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(e), 0));
      if (const char* link = archive_entry_hardlink_utf8(e)) {
        header.redirection = Redirection::HardLink;
        header.redirection_target = link;
      }
    }
    if (archive_entry_filetype(e) == AE_IFDIR) header.flags |= RHDF_DIRECTORY;
    if (archive_entry_is_encrypted(e)) header.flags |= RHDF_ENCRYPTED;
    if (archive_entry_filetype(e) == AE_IFLNK && header.redirection == Redirection::None) {
      const char* target = archive_entry_symlink_utf8(e);
      if (target == nullptr) target = archive_entry_symlink(e);
      header.redirection = Redirection::UnixSymlink;
      header.redirection_target = target != nullptr ? target : "";
    }
    return ERAR_SUCCESS;
  }

  int ProcessFile(void* handle, int operation, const std::string& dest_path, const std::string& dest_name) override {
    auto* h = static_cast<Handle*>(handle);
    if (h->failed != 0) return h->failed;
    if (!h->pending) return ERAR_UNKNOWN;
    h->pending = false;
    int code = ERAR_SUCCESS;
    if (operation == RAR_SKIP) {
      if (!h->from_scan && archive_read_data_skip(h->a) < ARCHIVE_WARN) code = CodeForFailure(h->a);
    } else if (h->from_scan) {
      code = ERAR_UNKNOWN;  // opened for listing
    } else if (operation == RAR_TEST) {
      code = Process(h, nullptr);
    } else if (operation == RAR_EXTRACT) {
      code = dest_name.empty() ? ERAR_ECREATE : Process(h, &dest_name);
    } else {
      code = ERAR_UNKNOWN;
    }
    if (code != ERAR_SUCCESS) h->failed = code;
    return code;
  }

  int CloseArchive(void* handle) override {
    delete static_cast<Handle*>(handle);
    return ERAR_SUCCESS;
  }

  std::string Name() const override { return "libarchive"; }

 private:
  // Tests (target null) or extracts the current entry.
  static int Process(Handle* h, const std::string* target) {
    archive_entry* e = h->entry;
    const auto type = archive_entry_filetype(e);
    const RarFile* rec = h->record;
    const auto redirection = rec != nullptr ? static_cast<Redirection>(rec->redirection) : Redirection::None;
    if (archive_entry_is_data_encrypted(e) || (rec != nullptr && rec->encrypted)) return ERAR_MISSING_PASSWORD;
    const bool no_data = type == AE_IFDIR || type == AE_IFLNK || archive_entry_hardlink(e) != nullptr ||
                         redirection != Redirection::None;
    if (target == nullptr && no_data) {
      return archive_read_data_skip(h->a) < ARCHIVE_WARN ? CodeForFailure(h->a) : ERAR_SUCCESS;
    }
    std::error_code ec;
    if (target != nullptr) {
      // A hard link or a copy is made by the extraction module from the file
      // it names; a junction is never made.
      if (archive_entry_hardlink(e) != nullptr || redirection == Redirection::HardLink ||
          redirection == Redirection::FileCopy || redirection == Redirection::Junction)
        return ERAR_UNKNOWN;
      if (type == AE_IFDIR) {
        fs::create_directory(*target, ec);
        return ec ? ERAR_ECREATE : ERAR_SUCCESS;
      }
      if (type == AE_IFLNK) {
        const char* link = archive_entry_symlink_utf8(e);
        if (link == nullptr) link = archive_entry_symlink(e);
        if (link == nullptr) return ERAR_BAD_DATA;
        fs::remove(*target, ec);
        fs::create_symlink(link, *target, ec);
        return ec ? ERAR_ECREATE : ERAR_SUCCESS;
      }
    }

    Output out;
    if (target != nullptr) {
      // An existing link at the destination is replaced, never written through.
      if (fs::is_symlink(fs::symlink_status(*target, ec))) fs::remove(*target, ec);
      out.file = std::fopen(target->c_str(), "wb");
      if (out.file == nullptr) return ERAR_ECREATE;
      out.path = *target;
      std::setvbuf(out.file, nullptr, _IONBF, 0);  // blocks are large; write them straight through
    }
    const bool check = rec != nullptr && rec->stored && !rec->split_before && !rec->split_after && rec->crc;
    const bool direct = check && type == AE_IFREG && rec->data_size == rec->unpacked_size &&
                        archive_entry_size(e) == static_cast<la_int64_t>(rec->unpacked_size);
    std::uint32_t crc = 0;
    la_int64_t written = 0;
    int code = ERAR_SUCCESS;
    auto put = [&](const void* bytes, std::size_t size) {
      if (check) crc = libdeflate_crc32(crc, bytes, size);
      if (out.file != nullptr && size > 0 && std::fwrite(bytes, 1, size, out.file) != size) code = ERAR_EWRITE;
      written += static_cast<la_int64_t>(size);
      if (h->on_data) h->on_data();
    };
    if (direct) {
      if (!h->raw.is_open()) h->raw.open(h->path, std::ios::binary);
      h->raw.clear();
      h->raw.seekg(static_cast<std::streamoff>(rec->data_offset));
      h->buffer.resize(kCopyBlock);
      std::uint64_t left = rec->data_size;
      while (code == ERAR_SUCCESS && left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, h->buffer.size()));
        if (!h->raw.read(h->buffer.data(), static_cast<std::streamsize>(n))) {
          code = ERAR_BAD_DATA;  // the archive ends inside the data: a truncated file
          break;
        }
        put(h->buffer.data(), n);
        left -= n;
      }
      if (code == ERAR_SUCCESS && archive_read_data_skip(h->a) < ARCHIVE_WARN) code = CodeForFailure(h->a);
    }
    for (; !direct && code == ERAR_SUCCESS;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(h->a, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) {
        code = CodeForFailure(h->a);
        break;
      }
      // RAR data has no holes: a block that does not follow the last one is damage.
      if (offset != written) {
        code = ERAR_BAD_DATA;
        break;
      }
      put(block, size);
    }
    // Data that ends before the declared size is a failure, never padded.
    if (code == ERAR_SUCCESS && archive_entry_size_is_set(e) && written != archive_entry_size(e)) code = ERAR_BAD_DATA;
    if (code == ERAR_SUCCESS && check && crc != *rec->crc) code = ERAR_BAD_DATA;
    if (out.file != nullptr) {
      if (!out.Close() && code == ERAR_SUCCESS) code = ERAR_ECLOSE;
      if (code == ERAR_SUCCESS && (archive_entry_mode(e) & 0111) != 0)
        fs::permissions(*target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, ec);
      out.keep = code == ERAR_SUCCESS;  // no half-written file stays behind
    }
    return code;
  }
};

}  // namespace

std::unique_ptr<Library> MakeLibarchiveLibrary() {
  UseUtf8CharacterType();
  return std::make_unique<LibarchiveLibrary>();
}

std::unique_ptr<Library> MakeFallbackLibrary() { return MakeLibarchiveLibrary(); }

}  // namespace qlx::archive
