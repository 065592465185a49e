// The RAR library's contract on libarchive, for machines without libunrar.
//
// libarchive neither reports archive comments nor checks the data CRC of stored
// RAR 5 entries; both come from a walk over the RAR 5 headers (rar5_scan.h).
// The data of a stored RAR 5 entry is copied here straight from the archive
// file and checked against the CRC32 its header records (libarchive would
// compute a CRC of its own and not check it, at a tenth of the speed).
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

#include "archive/rar5_scan.h"
#include "archive/rar_library.h"
#include "archive/safe_destination.h"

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
  Rar5Scan scan;
  bool verify = true;           // entries still line up with the scanned headers
  std::size_t index = 0;        // entries read so far
  archive_entry* entry = nullptr;  // current entry, valid until the next header read
  const Rar5File* record = nullptr;  // its scanned header, when it lines up
  bool pending = false;         // a header was read and its entry not yet processed
  int failed = 0;               // sticky result code once an entry or a header failed
  std::ifstream raw;            // the archive file, for copying stored data
  std::vector<char> buffer;
  ~Handle() {
    if (a != nullptr) archive_read_free(a);
  }
};

void CopyText(char* out, std::size_t capacity, const std::string& text) {
  std::size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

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

class LibarchiveLibrary final : public Library {
 public:
  void* OpenArchive(RAROpenArchiveData* data) override {
    data->OpenResult = 0;
    data->CmtSize = 0;
    data->CmtState = 0;
    auto h = std::make_unique<Handle>();
    h->path = data->ArcName != nullptr ? data->ArcName : "";
    h->a = archive_read_new();
    if (h->a == nullptr) {
      data->OpenResult = ERAR_NO_MEMORY;
      return nullptr;
    }
    archive_read_support_format_rar(h->a);
    archive_read_support_format_rar5(h->a);
    if (archive_read_open_filename(h->a, h->path.c_str(), kReadBlock) != ARCHIVE_OK) {
      int err = archive_errno(h->a);
      if (err == ENOMEM) data->OpenResult = ERAR_NO_MEMORY;
      else if (Mentions(h->a, "Unrecognized archive format")) data->OpenResult = ERAR_BAD_ARCHIVE;
      else if (Mentions(h->a, "Failed to open")) data->OpenResult = ERAR_EOPEN;
      else data->OpenResult = ERAR_BAD_DATA;
      return nullptr;
    }
    h->scan = ScanRar5(h->path);
    if (h->scan.comment && data->CmtBuf != nullptr && data->CmtBufSize > 0) {
      const std::string& comment = *h->scan.comment;
      CopyText(data->CmtBuf, data->CmtBufSize, comment);
      data->CmtSize = static_cast<std::uint32_t>(std::min<std::size_t>(comment.size() + 1, data->CmtBufSize));
      data->CmtState = comment.size() < data->CmtBufSize ? 1 : ERAR_SMALL_BUF;
    }
    return h.release();
  }

  void SetPassword(void* handle, char* password) override {
    // libarchive decrypts no RAR entry; encrypted entries fail when processed.
    if (handle != nullptr && password != nullptr) archive_read_add_passphrase(static_cast<Handle*>(handle)->a, password);
  }

  int ReadHeader(void* handle, RARHeaderData* header) override {
    auto* h = static_cast<Handle*>(handle);
    if (h->failed != 0) return h->failed;
    h->pending = false;
    h->record = nullptr;
    int r = archive_read_next_header(h->a, &h->entry);
    if (r == ARCHIVE_EOF) {
      // libarchive takes a RAR 5 archive cut short between two blocks (a partial
      // download) for a whole one; its end block is then missing.
      if (h->scan.rar5 && !h->scan.complete) return h->failed = ERAR_BAD_DATA;
      return ERAR_END_ARCHIVE;
    }
    if (r < ARCHIVE_WARN) return h->failed = CodeForFailure(h->a);

    const std::string name = EntryName(h->entry);
    if (h->verify && h->index < h->scan.files.size() && h->scan.files[h->index].name == name) {
      h->record = &h->scan.files[h->index];
    } else {
      h->verify = false;  // the headers no longer line up: check nothing from here on
    }
    ++h->index;
    h->pending = true;

    std::memset(header, 0, sizeof(*header));
    CopyText(header->ArcName, sizeof(header->ArcName), h->path);
    CopyText(header->FileName, sizeof(header->FileName), name);
    if (archive_entry_filetype(h->entry) == AE_IFDIR) header->Flags |= RHDF_DIRECTORY;
    if (archive_entry_is_encrypted(h->entry)) header->Flags |= RHDF_ENCRYPTED;
    const la_int64_t size = archive_entry_size(h->entry);
    header->UnpSize = static_cast<std::uint32_t>(size);
    header->HostOS = 3;  // Unix: FileAttr holds the mode bits
    header->FileAttr = static_cast<std::uint32_t>(archive_entry_mode(h->entry));
    if (h->record != nullptr && h->record->crc) header->FileCRC = *h->record->crc;
    return ERAR_SUCCESS;
  }

  int ProcessFile(void* handle, int operation, char* dest_path, char* dest_name) override {
    auto* h = static_cast<Handle*>(handle);
    if (h->failed != 0) return h->failed;
    if (!h->pending) return ERAR_UNKNOWN;
    h->pending = false;
    int code = ERAR_SUCCESS;
    if (operation == RAR_SKIP) {
      if (archive_read_data_skip(h->a) < ARCHIVE_WARN) code = CodeForFailure(h->a);
    } else if (operation == RAR_TEST || operation == RAR_EXTRACT) {
      std::string target;
      if (operation == RAR_EXTRACT) {
        target = dest_path != nullptr ? dest_path : "";
        std::string name = dest_name != nullptr ? dest_name : "";
        target = target.empty() ? name : (fs::path(target) / name).string();
        if (target.empty()) code = ERAR_ECREATE;
      }
      if (code == ERAR_SUCCESS) code = Process(h, operation == RAR_EXTRACT ? &target : nullptr);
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
  // A hard link or a file copy: the entry gets its own copy of an entry
  // extracted before it. The earlier entry is found under the extraction root,
  // which is the destination's folder less the folders of the entry's name;
  // its path is checked like any entry's.
  static int CopyEarlierEntry(Handle* h, const std::string& earlier, const fs::path& dest) {
    if (archive_read_data_skip(h->a) < ARCHIVE_WARN) return CodeForFailure(h->a);
    fs::path root = dest.parent_path();
    for (int depth = FolderDepth(EntryName(h->entry)); depth > 0; --depth) root = root.parent_path();
    const Destination source = MapEntryPath(root.string(), earlier);
    std::error_code ec;
    if (!source.ok || !fs::is_regular_file(fs::symlink_status(source.path, ec))) return ERAR_EREFERENCE;
    fs::copy_file(source.path, dest, fs::copy_options::overwrite_existing, ec);
    return ec ? ERAR_EREFERENCE : ERAR_SUCCESS;
  }

  // Tests (target null) or extracts the current entry.
  static int Process(Handle* h, const std::string* target) {
    archive_entry* e = h->entry;
    const auto type = archive_entry_filetype(e);
    if (archive_entry_is_data_encrypted(e)) return ERAR_MISSING_PASSWORD;
    std::error_code ec;
    if (target != nullptr) {
      fs::path path(*target);
      if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
      if (ec) return ERAR_ECREATE;
      if (const char* link = archive_entry_hardlink(e)) return CopyEarlierEntry(h, link, path);
      if (h->record != nullptr && (h->record->redirection == 4 || h->record->redirection == 5))
        return CopyEarlierEntry(h, h->record->redirection_target, path);
      if (type == AE_IFDIR) {
        fs::create_directory(path, ec);
        return ec ? ERAR_ECREATE : ERAR_SUCCESS;
      }
      if (type == AE_IFLNK) {
        const char* link = archive_entry_symlink_utf8(e);
        if (link == nullptr) link = archive_entry_symlink(e);
        if (link == nullptr) return ERAR_BAD_DATA;
        fs::remove(path, ec);
        fs::create_symlink(link, path, ec);
        return ec ? ERAR_ECREATE : ERAR_SUCCESS;
      }
    } else if (type == AE_IFDIR || type == AE_IFLNK || archive_entry_hardlink(e) != nullptr ||
               (h->record != nullptr && h->record->redirection != 0)) {
      return archive_read_data_skip(h->a) < ARCHIVE_WARN ? CodeForFailure(h->a) : ERAR_SUCCESS;
    }

    std::FILE* out = nullptr;
    if (target != nullptr) {
      // An existing link at the destination is replaced, never written through.
      if (fs::is_symlink(fs::symlink_status(*target, ec))) fs::remove(*target, ec);
      out = std::fopen(target->c_str(), "wb");
      if (out == nullptr) return ERAR_ECREATE;
      std::setvbuf(out, nullptr, _IONBF, 0);  // blocks are large; write them straight through
    }
    const Rar5File* rec = h->record;
    const bool check = rec != nullptr && rec->stored && !rec->split && rec->crc && !rec->encrypted;
    const bool direct = check && type == AE_IFREG && rec->data_size == rec->unpacked_size &&
                        archive_entry_size(e) == static_cast<la_int64_t>(rec->unpacked_size);
    std::uint32_t crc = 0;
    la_int64_t written = 0;
    int code = ERAR_SUCCESS;
    // A hole left by the reader (none in RAR data, but the interface allows it) reads as zeros.
    auto put = [&](const void* bytes, std::size_t size) {
      if (check) crc = libdeflate_crc32(crc, bytes, size);
      if (out != nullptr && size > 0 && std::fwrite(bytes, 1, size, out) != size) code = ERAR_EWRITE;
      written += static_cast<la_int64_t>(size);
    };
    auto fill_to = [&](la_int64_t offset) {
      static const std::vector<unsigned char> zeros(64 * 1024);
      while (code == ERAR_SUCCESS && written < offset)
        put(zeros.data(), static_cast<std::size_t>(std::min<la_int64_t>(offset - written, zeros.size())));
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
    for (; !direct;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(h->a, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) {
        code = CodeForFailure(h->a);
        break;
      }
      if (offset < written) {
        code = ERAR_BAD_DATA;
        break;
      }
      fill_to(offset);
      if (code == ERAR_SUCCESS) put(block, size);
      if (code != ERAR_SUCCESS) break;
    }
    if (code == ERAR_SUCCESS) fill_to(archive_entry_size(e));
    if (code == ERAR_SUCCESS && check && crc != *h->record->crc) code = ERAR_BAD_DATA;
    if (out != nullptr) {
      if (std::fclose(out) != 0 && code == ERAR_SUCCESS) code = ERAR_ECLOSE;
      if (code == ERAR_SUCCESS && (archive_entry_mode(e) & 0111) != 0)
        fs::permissions(*target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, ec);
      if (code != ERAR_SUCCESS) fs::remove(*target, ec);  // no half-written file stays behind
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
