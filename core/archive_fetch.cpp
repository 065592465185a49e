#include "core/archive_fetch.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <span>

#include "core/archive_name.h"
#include "core/ini.h"
#include "core/ini_file.h"
#include "core/program_folder.h"
#include "core/run_endings.h"
#include "core/update_trust.h"
#include "platform/atomic_file.h"
#include "platform/file_hash.h"
#include "platform/numbers.h"
#include "platform/paths.h"

namespace qlx::core {

namespace {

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

// Hashes bytes [from, to) of the archive into `check` on this thread, pumping
// window messages every MiB (a partial archive may be gigabytes long).
void HashRange(qlx::Runtime& runtime, ArchiveCheck& check, const std::string& path, std::uint64_t from,
               std::uint64_t to) {
  qlx::HashFileRange(
      qlx::ResolveCase(path), from, to, [&](std::span<const std::uint8_t> bytes) { check.Add(bytes); },
      [&] { runtime.PumpMessages(); });
}

// The record beside a partial archive (kDownloadRecord).
struct PartialRecord {
  unsigned update = 0;
  std::string name;
  std::string validator;
};

// Values are written between quotes, which the INI reader takes off again, so
// a validator or name keeps its own quotes and blanks.
std::string Quoted(const std::string& value) { return "'" + value + "'"; }

std::optional<PartialRecord> ReadRecord(qlx::Runtime& runtime) {
  const std::string path = ProgramFile(runtime, kDownloadRecord);
  if (!runtime.FindPlainFile(path)) return std::nullopt;
  PartialRecord record;
  // Written as an update number; a record of more than three digits is unusable.
  const std::optional<std::uint64_t> update = qlx::ParseCount(ReadIni(path, "Download", "Atualizacao"), 999);
  if (!update) return PartialRecord{};  // unusable: names nothing
  record.update = static_cast<unsigned>(*update);
  record.name = ReadIni(path, "Download", "Arquivo");
  record.validator = ReadIni(path, "Download", "Validador");
  return record;
}

void WriteRecord(qlx::Runtime& runtime, const PartialRecord& record) {
  std::string content = qlx::ini::Set("", "Download", "Atualizacao", std::to_string(record.update));
  content = qlx::ini::Set(content, "Download", "Arquivo", Quoted(record.name));
  if (!record.validator.empty()) content = qlx::ini::Set(content, "Download", "Validador", Quoted(record.validator));
  qlx::ReplaceFileAtomically(ProgramFile(runtime, kDownloadRecord), content);
}

}  // namespace

std::uint64_t RoomForUpdate(std::uint64_t size, std::uint64_t kept) {
  const std::uint64_t rest = size - std::min(size, kept);
  return rest + std::min(size, std::numeric_limits<std::uint64_t>::max() - rest);
}

std::string ArchivePath(qlx::Runtime& runtime, const std::string& name) {
  return qlx::ResolveCase(ProgramFile(runtime, name));
}

void RemoveStalePartial(qlx::Runtime& runtime, const std::vector<PendingUpdate>& pending) {
  std::optional<PartialRecord> record;
  try {
    record = ReadRecord(runtime);
  } catch (const qlx::Failure&) {
  }
  if (!record) return;
  // A partial under a name the system would run is never resumed, even while
  // the manifest still names it.
  const bool resumable = IsSafeArchiveName(record->name);
  for (const PendingUpdate& update : pending)
    if (resumable && update.number == record->update && qlx::NamesEqual(update.name, record->name)) return;
  try {
    if (IsRemovablePartialName(record->name)) DeleteIfPresent(runtime, ProgramFile(runtime, record->name));
    DeleteIfPresent(runtime, ProgramFile(runtime, kDownloadRecord));
  } catch (const qlx::Failure&) {
  }
}

void FetchArchive(const ArchiveSource& source, const PendingUpdate& update) {
  qlx::Runtime& runtime = source.runtime;
  const unsigned n = update.number;
  const std::string& name = update.name;
  const std::string archive = ArchivePath(runtime, name);
  const std::string record_path = ProgramFile(runtime, kDownloadRecord);
  const std::string url = FileUrl(source.base_url, update.url_name.empty() ? name : update.url_name);
  std::optional<std::uint64_t> size;
  if (update.expected) size = update.expected->size;
  std::optional<PartialRecord> record = ReadRecord(runtime);
  const bool recorded = record && record->update == n && qlx::NamesEqual(record->name, name);

  std::optional<ArchiveCheck> check;
  check.emplace(update.expected);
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
      HashRange(runtime, *check, archive, 0, from);
      check->Check(runtime, archive);
      return;
    } catch (const qlx::Failure& failure) {
      if (IsLocalFault(failure.kind())) throw;
    }
    DeleteIfPresent(runtime, archive);
    from = 0;
    check.emplace(update.expected);
  }
  if (size) {
    const std::uint64_t needed = RoomForUpdate(*size, from);
    if (runtime.FreeSpace(runtime.ProgramFolder()) < needed) throw NoRoom(needed);
  }

  for (bool again = false;; again = true) {
    const std::uint64_t asked_from = from;
    std::string validator;
    // A signing build hashes the kept part on a worker thread while the rest
    // arrives (hashing gigabytes again takes about as long as fetching them
    // over a fast link); the rest is hashed after it, from the file. A whole
    // archive is hashed as it arrives. `check` is the worker's alone until
    // Finish has returned or the hash is gone.
    std::optional<qlx::BackgroundRangeHash> kept_hash;
    if (size && from > 0)
      kept_hash.emplace(qlx::ResolveCase(archive), 0, from, [&check](std::span<const std::uint8_t> bytes) { check->Add(bytes); });
    bool streaming = !kept_hash.has_value();
    DownloadOptions options;
    options.resume_from = from;
    options.if_range = if_range;
    options.size = size;
    if (size) options.limit = *size;
    options.progress = source.progress;
    options.on_start = [&](const DownloadStart& start) {
      if (start.offset == 0 && from > 0) {  // the whole archive comes again
        kept_hash.reset();
        check.emplace(update.expected);
        streaming = true;
      }
      validator = start.validator;
      // A signing build resumes on the digest alone; an unsigned one needs the validator.
      WriteRecord(runtime, {n, name, size ? std::string() : start.validator});
    };
    if (size) {
      options.take_written = [&](std::vector<std::uint8_t>&& block) {
        if (streaming) check->Take(std::move(block));
      };
    }
    try {
      DownloadFile(source.transfer, runtime, url, archive, options);
      if (!streaming) {
        kept_hash->Finish();
        HashRange(runtime, *check, archive, from, PartialSize(archive).value_or(from));
      }
      check->Check(runtime, archive);  // deletes the archive when it fails
      return;
    } catch (const NoRoom&) {
      throw;
    } catch (const qlx::Failure& failure) {
      kept_hash.reset();  // the worker stops reading before anything is deleted
      const bool resumable = size.has_value() || !validator.empty() || (asked_from > 0 && !if_range.empty());
      if (failure.kind() == qlx::ErrorKind::DiskFull) {
        if (!resumable) {
          DeleteIfPresent(runtime, archive);
          DeleteIfPresent(runtime, record_path);
        }
        std::optional<std::uint64_t> needed;
        if (size) needed = RoomForUpdate(*size, resumable ? PartialSize(archive).value_or(0) : 0);
        throw NoRoom(needed);
      }
      if (IsLocalFault(failure.kind())) {
        if (!PartialSize(archive)) DeleteIfPresent(runtime, record_path);  // a record of nothing
        throw;
      }
      if (failure.kind() == qlx::ErrorKind::Verification) {
        // Not the archive that was signed: what is there is of no use.
        DeleteIfPresent(runtime, archive);
        if (asked_from > 0 && !again) {  // a resumed archive: once more, whole
          from = 0;
          if_range.clear();
          check.emplace(update.expected);
          continue;
        }
        DeleteIfPresent(runtime, record_path);
        throw;
      }
      if (!resumable) {
        DeleteIfPresent(runtime, archive);
        DeleteIfPresent(runtime, record_path);
      }
      throw;
    }
  }
}

}  // namespace qlx::core
