#include "core/update_run.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <fstream>
#include <functional>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/extract.h"
#include "core/build_config.h"
#include "core/download.h"
#include "core/ini.h"
#include "core/ini_file.h"
#include "core/launcher.h"
#include "core/numbers.h"
#include "core/update_trust.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/shared_library.h"

namespace qlx::core {

namespace {

constexpr const char* kOldLauncher = "Tirvalo Valkren Launcher.exe";
// A manifest names at most 255 archives: far below the cap. A larger answer
// is not a manifest, and is not kept to be read whole into memory.
constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;
// A partial archive is hashed in blocks, with a message pump after every MiB.
constexpr std::size_t kHashBlock = 64 * 1024;
constexpr std::size_t kHashBlocksPerPump = 16;

// The run's failure rule: a failure raised inside a step abandons the rest of
// that step and the run goes on with the next one. Ending the program is not a
// failure and passes through untouched. Returns whether the step completed.
template <typename Fn>
bool Step(Fn&& body) {
  try {
    body();
    return true;
  } catch (const qlx::Failure&) {
    return false;
  }
}

// Failures of the player's own disk or folder, as against the server's.
bool IsLocalFault(qlx::ErrorKind kind) {
  switch (kind) {
    case qlx::ErrorKind::FileNotFound:
    case qlx::ErrorKind::PermissionDenied:
    case qlx::ErrorKind::PathFileAccess:
    case qlx::ErrorKind::DiskFull:
      return true;
    default:
      return false;
  }
}

// The disk has no room for an archive; `needed` is what must be free, when known.
class NoRoom : public qlx::Failure {
 public:
  explicit NoRoom(std::optional<std::uint64_t> needed)
      : qlx::Failure(qlx::ErrorKind::DiskFull, "no room for the archive"), needed_(needed) {}
  std::optional<std::uint64_t> needed() const { return needed_; }

 private:
  std::optional<std::uint64_t> needed_;
};

// Wrong status, or a manifest that cannot be used: the local copy goes, the
// player is told, and the program ends at once.
[[noreturn]] void EndWithServerError(const std::string& manifest) {
  Step([&] {
    if (qlx::Services().FindPlainFile(manifest)) qlx::Services().DeleteFile(manifest);
  });
  qlx::Services().MessageBox(kServerError, qlx::MsgIcon::Critical);
  qlx::Services().EndProgram(0);
  std::abort();  // not reached
}

// An update that could not be downloaded or extracted: nothing is recorded for
// it, no later update is applied, and the next start tries it again. The
// message is the extraction's own when it has one.
[[noreturn]] void EndIncomplete(const std::string& message = kUpdateIncomplete) {
  qlx::Services().MessageBox(message, qlx::MsgIcon::Critical);
  CloseLauncher();
}

// The player's disk or folder failed: say which, and end as EndIncomplete does.
[[noreturn]] void EndWithLocalFault(const qlx::Failure& failure, std::optional<std::uint64_t> needed = {}) {
  std::string text;
  if (failure.kind() == qlx::ErrorKind::DiskFull) {
    text = NoRoomMessage(needed);
  } else {
    std::string folder;
    Step([&] { folder = qlx::Services().ProgramFolder(); });
    text = FolderNotWritableMessage(folder);
  }
  qlx::Services().MessageBox(text, qlx::MsgIcon::Critical);
  CloseLauncher();
}

// Runs `body`; a fault of the player's disk or folder ends the run with its
// message, any other failure is the step rule's (false).
template <typename Fn>
bool LocalStep(Fn&& body) {
  try {
    body();
    return true;
  } catch (const NoRoom& no_room) {
    EndWithLocalFault(no_room, no_room.needed());
  } catch (const qlx::Failure& failure) {
    if (IsLocalFault(failure.kind())) EndWithLocalFault(failure);
    return false;
  }
}

void DeleteIfPresent(const std::string& path) {
  Step([&] {
    if (qlx::Services().FindPlainFile(path)) qlx::Services().DeleteFile(path);
  });
}

// The size of a partial archive that may be kept and written on: a plain file
// that is not a link and has no other name. nullopt otherwise (OpenBinary then
// replaces whatever stands there).
std::optional<std::uint64_t> PartialSize(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path actual = qlx::NativePath(qlx::ResolveCase(path));
  const auto status = std::filesystem::symlink_status(actual, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const auto links = std::filesystem::hard_link_count(actual, ec);
  if (ec || links != 1) return std::nullopt;
  const auto size = std::filesystem::file_size(actual, ec);
  if (ec) return std::nullopt;
  return size;
}

// Hands bytes [from, to) of the file at `path` to `take` in blocks. Raises
// PathFileAccess when the file cannot be read or ends before `to`.
void ReadRange(const std::string& path, std::uint64_t from, std::uint64_t to,
               const std::function<void(std::span<const std::uint8_t>)>& take) {
  std::ifstream in(qlx::NativePath(qlx::ResolveCase(path)), std::ios::binary);
  if (!in || !in.seekg(static_cast<std::streamoff>(from))) qlx::Raise(qlx::ErrorKind::PathFileAccess, "cannot read " + path);
  std::vector<char> block(kHashBlock);
  for (std::uint64_t at = from; at < to;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - at));
    in.read(block.data(), static_cast<std::streamsize>(want));
    if (static_cast<std::size_t>(in.gcount()) != want) qlx::Raise(qlx::ErrorKind::PathFileAccess, "cannot read " + path);
    take(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(block.data()), want));
    at += want;
  }
}

// Hashes bytes [from, to) of the archive into `check` on this thread, pumping
// window messages every MiB (a partial archive may be gigabytes long).
void HashRange(ArchiveCheck& check, const std::string& path, std::uint64_t from, std::uint64_t to) {
  std::size_t blocks = 0;
  ReadRange(path, from, to, [&](std::span<const std::uint8_t> bytes) {
    check.Add(bytes);
    if (++blocks % kHashBlocksPerPump == 0) qlx::Services().PumpMessages();
  });
}

// The hash of a partial archive's first `bytes`, made on a worker thread while
// the rest downloads: hashing gigabytes again takes about as long as fetching
// them over a fast link, so the two overlap. `check` is the worker's alone
// until Finish has returned or the object is gone (its destructor stops and
// joins the worker). The worker only reads the file; it touches nothing else.
class PartialHash {
 public:
  PartialHash(ArchiveCheck& check, const std::string& path, std::uint64_t bytes)
      : worker_([this, &check, path, bytes] { Work(check, path, bytes); }) {}
  ~PartialHash() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
  }
  PartialHash(const PartialHash&) = delete;
  PartialHash& operator=(const PartialHash&) = delete;

  // Waits for the worker, keeping the window alive; raises what it raised.
  void Finish() {
    while (!done_) {
      qlx::Services().PumpMessages();
      if (!done_) qlx::Services().WaitForMessages(qlx::kPollIntervalMs);
    }
    worker_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  struct Stopped {};
  void Work(ArchiveCheck& check, const std::string& path, std::uint64_t bytes) {
    try {
      ReadRange(path, 0, bytes, [&](std::span<const std::uint8_t> block) {
        if (stop_) throw Stopped{};
        check.Add(block);
      });
    } catch (const Stopped&) {
    } catch (...) {
      error_ = std::current_exception();
    }
    done_ = true;
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::exception_ptr error_;  // written by the worker before done_
  std::thread worker_;        // last: starts once the members above exist
};

// The record beside a partial archive (kDownloadRecord).
struct PartialRecord {
  unsigned update = 0;
  std::string name;
  std::string validator;
};

std::string RecordPath() { return ProgramFile(kDownloadRecord); }

// Values are written between quotes, which the INI reader takes off again, so
// a validator or name keeps its own quotes and blanks.
std::string Quoted(const std::string& value) { return "'" + value + "'"; }

std::optional<PartialRecord> ReadRecord() {
  const std::string path = RecordPath();
  if (!qlx::Services().FindPlainFile(path)) return std::nullopt;
  PartialRecord record;
  const std::string update = ReadIni(path, "Download", "Atualizacao");
  if (update.empty() || update.size() > 3 || update.find_first_not_of("0123456789") != std::string::npos)
    return PartialRecord{};  // unusable: names nothing
  record.update = static_cast<unsigned>(std::stoul(update));
  record.name = ReadIni(path, "Download", "Arquivo");
  record.validator = ReadIni(path, "Download", "Validador");
  return record;
}

void WriteRecord(const PartialRecord& record) {
  std::string content = qlx::ini::Set("", "Download", "Atualizacao", std::to_string(record.update));
  content = qlx::ini::Set(content, "Download", "Arquivo", Quoted(record.name));
  if (!record.validator.empty()) content = qlx::ini::Set(content, "Download", "Validador", Quoted(record.validator));
  qlx::ReplaceFileAtomically(RecordPath(), content);
}

// Removes the partial archive that the record names, and the record, unless
// the record is that of a pending update (`from`..`to`) whose archive the
// manifest still names the same. Raises nothing.
void RemoveStalePartial(unsigned from, unsigned to) {
  std::optional<PartialRecord> record;
  Step([&] { record = ReadRecord(); });
  if (!record) return;
  if (record->update >= from && record->update <= to && record->update < UpdateFiles.size() &&
      qlx::NamesEqual(UpdateFiles[record->update], record->name))
    return;
  if (IsSafeArchiveName(record->name)) DeleteIfPresent(ProgramFile(record->name));
  DeleteIfPresent(RecordPath());
}

// The path of an update's archive in the program folder; an existing file of
// the name in another letter case is that file. The download, the check, the
// extraction and the deletion all use this one path.
std::string ArchivePath(const std::string& name) { return qlx::ResolveCase(ProgramFile(name)); }

// Fetches update n's archive (UpdateFiles[n]) into the program folder and, in a
// signing build, checks it against the signed size and digest.
//
// Resuming: a signing build hashes a partial archive that is not longer than
// the signed size and asks for the rest (a partial of exactly that size is
// checked as it stands); a resumed archive whose digest fails is deleted and
// fetched once more whole. An unsigned build resumes only a partial whose
// record holds the validator of its answer. The record is written as soon as
// an answer is accepted.
//
// Raises NoRoom when the disk has no room (a signing build checks first), a
// local fault when the folder cannot be written, and any other failure when
// the archive could not be fetched; a partial that may be resumed stays, any
// other is removed with its record.
void FetchArchive(unsigned n) {
  const std::string& name = UpdateFiles[n];
  const std::string archive = ArchivePath(name);
  const std::string url = FileUrl(name);
  const std::optional<std::uint64_t> size = SignedArchiveSize(n);
  std::optional<PartialRecord> record = ReadRecord();
  const bool recorded = record && record->update == n && qlx::NamesEqual(record->name, name);

  std::optional<ArchiveCheck> check;
  check.emplace(n);
  std::uint64_t from = 0;
  std::string if_range;
  if (const std::optional<std::uint64_t> partial = PartialSize(archive); partial && *partial > 0) {
    if (size) {
      if (*partial <= *size) from = *partial;
    } else if (recorded && !record->validator.empty()) {
      from = *partial;
      if_range = record->validator;
    }
  }
  if (size && from == *size) {
    // Whole already (an earlier start ended before extracting it): the digest decides.
    try {
      HashRange(*check, archive, 0, from);
      check->Check(archive);
      return;
    } catch (const qlx::Failure& failure) {
      if (IsLocalFault(failure.kind())) throw;
    }
    DeleteIfPresent(archive);
    from = 0;
    check.emplace(n);
  }
  if (size) {
    const std::uint64_t needed = *size - from;
    if (qlx::Services().FreeSpace(qlx::Services().ProgramFolder()) < needed) throw NoRoom(needed);
  }

  for (bool again = false;; again = true) {
    const std::uint64_t asked_from = from;
    std::string validator;
    // A signing build hashes the kept part while the rest arrives; the rest is
    // hashed after it, from the file. A whole archive is hashed as it arrives.
    std::optional<PartialHash> kept_hash;
    if (size && from > 0) kept_hash.emplace(*check, archive, from);
    bool streaming = !kept_hash.has_value();
    DownloadOptions options;
    options.resume_from = from;
    options.if_range = if_range;
    options.size = size;
    if (size) options.limit = *size;
    options.on_start = [&](const DownloadStart& start) {
      if (start.offset == 0 && from > 0) {  // the whole archive comes again
        kept_hash.reset();
        check.emplace(n);
        streaming = true;
      }
      validator = start.validator;
      // A signing build resumes on the digest alone; an unsigned one needs the validator.
      WriteRecord({n, name, size ? std::string() : start.validator});
    };
    options.observe = [&](std::span<const std::uint8_t> bytes) {
      if (streaming) check->Add(bytes);
    };
    try {
      DownloadFile(url, archive, options);
      if (!streaming) {
        kept_hash->Finish();
        HashRange(*check, archive, from, PartialSize(archive).value_or(from));
      }
      check->Check(archive);  // deletes the archive when it fails
      return;
    } catch (const NoRoom&) {
      throw;
    } catch (const qlx::Failure& failure) {
      kept_hash.reset();  // the worker stops reading before anything is deleted
      const bool resumable = size.has_value() || !validator.empty() || (asked_from > 0 && !if_range.empty());
      if (failure.kind() == qlx::ErrorKind::DiskFull) {
        if (!resumable) {
          DeleteIfPresent(archive);
          DeleteIfPresent(RecordPath());
        }
        std::optional<std::uint64_t> needed;
        if (size) needed = *size - (resumable ? PartialSize(archive).value_or(0) : 0);
        throw NoRoom(needed);
      }
      if (IsLocalFault(failure.kind())) {
        if (!PartialSize(archive)) DeleteIfPresent(RecordPath());  // a record of nothing
        throw;
      }
      if (failure.kind() == qlx::ErrorKind::Verification) {
        // Not the archive that was signed: what is there is of no use.
        DeleteIfPresent(archive);
        if (asked_from > 0 && !again) {  // a resumed archive: once more, whole
          from = 0;
          if_range.clear();
          check.emplace(n);
          continue;
        }
        DeleteIfPresent(RecordPath());
        throw;
      }
      if (!resumable) {
        DeleteIfPresent(archive);
        DeleteIfPresent(RecordPath());
      }
      throw;
    }
  }
}

std::string WholeMegabytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  return std::to_string(std::max<std::uint64_t>(1, (bytes + kMiB - 1) / kMiB));
}

}  // namespace

std::string NoRoomMessage(std::optional<std::uint64_t> needed_bytes) {
  if (!needed_bytes) return kNoRoom;
  return "Não há espaço livre suficiente no disco para atualizar o jogo: são necessários " +
         WholeMegabytes(*needed_bytes) + " MB livres. Libere espaço e inicie o launcher novamente.";
}

std::string FolderNotWritableMessage(const std::string& folder) {
  return "Não foi possível gravar na pasta do jogo (" + folder +
         "). Verifique se ela não está protegida contra gravação e inicie o launcher novamente.";
}

std::string FileUrl(const std::string& name) {
  static const char* kHex = "0123456789ABCDEF";
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  std::string url = UpdateBaseUrl;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // What a path segment holds as it stands: unreserved, sub-delims, ':' and
    // '@', and escapes already written.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos ||
                      (c == '%' && i + 2 < name.size() && hex(name[i + 1]) && hex(name[i + 2]));
    if (keep) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

bool IsSafeArchiveName(const std::string& name) {
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return false;  // "", ".", "..", "..."
  if (name.back() == '.' || name.back() == ' ') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  // On Windows a '~' may make a short name that stands for a long one (TIRVAL~1.EXE).
  if (name.find('~') != std::string::npos) return false;
  for (const char* own : {kConfigFile, kManifestCopy, kGameExecutable, qlx::trust::kSignatureCopy, kDownloadRecord})
    if (qlx::NamesEqual(name, own)) return false;
  // The files the launcher loads as code: an update never brings one.
  for (const std::string& library : qlx::UnrarLibraryNames())
    if (qlx::NamesEqual(name, library)) return false;
  return true;
}

void RunUpdate() {
  const std::string manifest = ProgramFile(kManifestCopy);
  const std::string config = ProgramFile(kConfigFile);
  std::uint8_t latest = 0;

  // The window shows that the server is being asked before anything is asked
  // of it: the wait for a slow server is never a wait with nothing on screen.
  Step([&] { Window().MakeVisible(); });
  Step([&] { Window().SetUpdateCaption("Conectando-se ao Servidor de atualizações..."); });

  // Fetch and check the manifest. An answer that could not be stored whole
  // leaves no copy behind (an older copy would be read as this one).
  LocalStep([&] {
    DownloadOptions options;
    options.limit = kMaxManifestBytes;
    try {
      DownloadFile(FileUrl("Atualizar.txt"), manifest, options);
    } catch (const qlx::Failure& failure) {
      if (!IsLocalFault(failure.kind())) DeleteIfPresent(manifest);
      throw;
    }
  });
  LocalStep([&] { FetchManifestSignature(); });  // a signing build only
  Step([&] { latest = static_cast<std::uint8_t>(ReadVersion(2)); });
  bool status_ok = false;
  // A signing build trusts the manifest only with a valid signature.
  Step([&] {
    status_ok = ManifestSignatureValid() &&
                qlx::core::ReadIni(manifest, "Status", "Nome") == qlx::build::kStatusToken;
  });
  if (!status_ok) EndWithServerError(manifest);

  // Decide.
  if (LocalVersion == 0) LocalVersion = 1;
  if (static_cast<int>(LocalVersion) == static_cast<int>(latest) + 1) {
    RemoveStalePartial(1, 0);  // nothing is pending
    Step([&] { Window().SetStatsVisible(false); });
    Step([&] { Window().SetArqCentered(); });
    Step([&] { Window().SetArqCaption("Não há atualizações disponíveis!"); });
    Step([&] { Window().SetUpdateCaption("Jogo atualizado!"); });
    Step([&] { Window().SetProgressBar2Max(1); });
    Step([&] { Window().SetProgressBar2Value(1); });
    Step([&] { qlx::Services().DeleteFile(manifest); });
    UpdateDone = true;
    Step([&] { Window().ShowOK(); });
    return;
  }

  // Updates pending. The count is unsigned 8-bit: with the installation ahead
  // of the server the subtraction fails and the bar keeps its maximum.
  Step([&] {
    if (LocalVersion > latest) qlx::Raise(qlx::ErrorKind::Overflow, "installation ahead of the server");
    Window().SetProgressBar2Max(static_cast<std::int32_t>(latest - LocalVersion) + 1);
  });
  Step([&] { Window().SetProgressBar2Value(0); });

  // Update numbers count in unsigned 8 bits: the loops end after 255.
  for (int n = LocalVersion; n <= latest; ++n) {
    UpdateFiles[n] = qlx::core::ReadIni(manifest, "Arquivos", "Atualizacao" + std::to_string(n));
    if (n == 255) break;
  }
  // A name that could reach outside the program folder makes the manifest unusable.
  for (int n = LocalVersion; n <= latest; ++n) {
    if (!IsSafeArchiveName(UpdateFiles[n])) EndWithServerError(manifest);
    if (n == 255) break;
  }
  // A signing build needs each pending archive's size and digest.
  if (!Step([&] { ReadArchiveDigests(LocalVersion, latest); })) EndWithServerError(manifest);
  Step([&] { qlx::Services().DeleteFile(manifest); });
  Step([&] { qlx::Services().DeleteFile(ProgramFile(kOldLauncher)); });
  RemoveStalePartial(LocalVersion, latest);
  // The RAR library is loaded before any archive is written, so no file an
  // update brings is ever loaded as the library. A failure shows at the first extraction.
  Step([&] { qlx::archive::PrepareExtraction(); });

  for (int n = LocalVersion; n <= latest; ++n) {
    const std::string& name = UpdateFiles[n];
    const std::string archive = ArchivePath(name);
    std::uint8_t shown = 0;
    Step([&] { Window().SetUpdateCaption("Baixando Atualizações..."); });
    Step([&] { shown = qlx::NarrowU8(qlx::LeadingNumber(qlx::core::ReadIni(config, "INFO", "Versao"))); });
    Step([&] { Window().SetStatsCaption("Baixando arquivo: " + std::to_string(shown) + "/" + std::to_string(latest)); });
    Step([&] { Window().SetArqCaption("Aquivo atual: " + name); });
    // An archive that is not the signed one counts as a failed download.
    if (!LocalStep([&] { FetchArchive(static_cast<unsigned>(n)); })) EndIncomplete();
    Step([&] { Window().SetUpdateCaption("Extraindo o Arquivo:" + name); });
    Step([&] { Window().SetProgressBar2Value(Window().ProgressBar2Value() + 1); });
    std::string failed = kUpdateIncomplete;
    if (!Step([&] {
          try {
            qlx::archive::ExtractArchive(qlx::archive::kModeExtract, archive, "");
          } catch (const qlx::archive::ExtractionFailure& f) {
            failed = f.kind() == qlx::ErrorKind::DiskFull ? NoRoomMessage(f.needed_bytes()) : f.message();
            throw;
          }
        }))
      EndIncomplete(failed);
    // The archive goes before the update is recorded: an interruption in
    // between applies the update once more instead of leaving the archive behind.
    Step([&] { qlx::Services().DeleteFile(archive); });
    DeleteIfPresent(RecordPath());
    // An update that cannot be recorded is not counted as applied, and the
    // game is not started on the pretence of being current.
    try {
      qlx::core::WriteIni(config, "INFO", "Versao", std::to_string(n + 1));
    } catch (const qlx::Failure& failure) {
      EndWithLocalFault(failure);
    }
    if (n == 255) break;
  }

  Step([&] { Window().SetStatsVisible(false); });
  Step([&] { Window().SetArqCentered(); });
  Step([&] { Window().SetArqCaption("A atualização está concluida."); });
  Step([&] { Window().SetUpdateCaption("Jogo atualizado!"); });
  UpdateDone = true;
  Step([&] { Window().ShowOK(); });
}

}  // namespace qlx::core
