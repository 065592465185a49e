/*
 * Handles updates published ahead of their release. UpdatesToKeep picks the ones not yet released
 * from the manifest, FetchAhead downloads them under kept names, TakeKeptArchives moves released
 * ones to their own names before the run's fetch, and RemoveUnneededKept deletes kept files that
 * no longer match. Each update is judged released by comparing ClockNow with its release time. A
 * list of updates ahead that fails to read is treated as empty, and failures while moving,
 * deleting or fetching are absorbed.
 */
#include "core/pre_download.h"

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/program_folder.h"
#include "core/run_endings.h"
#include "platform/failure.h"
#include "platform/paths.h"

namespace qlx::core {

namespace {

// Strict length test: a name that is only the suffix is not a kept archive, unlike EndsWith in
// program_folder.cpp.
bool EndsWithKeptSuffix(const std::string& name) {
  const std::string suffix = kKeptArchiveSuffix;
  return name.size() > suffix.size() && qlx::NamesEqual(name.substr(name.size() - suffix.size()), suffix);
}

// The size of a plain file in the program folder; nullopt when there is none.
std::optional<std::uint64_t> FileSize(qlx::Runtime& runtime, const std::string& name) {
  const std::string path = ProgramFile(runtime, name);
  // Checking for a plain file first means a folder or absent name gives nullopt, not a size.
  if (!runtime.FindPlainFile(path)) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(qlx::NativePath(qlx::ResolveCase(path)), ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace

std::int64_t ClockNow() {
  // Whole seconds since the epoch of system_clock, truncated, so it follows the player's clock
  // setting.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string KeptArchiveName(const std::string& name, const Sha256Digest& digest) {
  // Eight digest bytes give 16 hex digits: for "a.rar" the kept name is "a.rar." plus those digits
  // plus the suffix. A republished archive with a new digest therefore gets a new kept name.
  return name + "." + ToHex(std::span<const std::uint8_t>(digest.data(), 8)) + kKeptArchiveSuffix;
}

std::uint8_t ReleasedVersion(const Manifest& manifest, std::int64_t now) {
  try {
    return manifest.ReleasedVersion(now);
  } catch (const qlx::Failure&) {
    // Upcoming() raised, so the updates ahead are ignored and only the released count is read.
    return manifest.LatestVersion();
  }
}

std::vector<PendingUpdate> UpdatesToKeep(const Manifest& manifest, std::int64_t now, unsigned from) {
  std::vector<PendingUpdate> keep;
  try {
    for (const UpcomingUpdate& update : manifest.Upcoming()) {
      // An update whose release time has come, or that is numbered below `from`, is left to the
      // normal run.
      if (update.release_at <= now || update.number < from) continue;
      keep.push_back({update.number, KeptArchiveName(update.name, update.expected.sha256), update.expected, update.name});
    }
  } catch (const qlx::Failure&) {
    return {};
  }
  return keep;
}

// Each update is handled on its own: a failure on one is swallowed and the loop goes on to the
// next.
void TakeKeptArchives(qlx::Runtime& runtime, const std::vector<PendingUpdate>& pending) {
  for (const PendingUpdate& update : pending) {
    // Without a signed size and digest there is no kept name to look for.
    if (!update.expected) continue;
    try {
      const std::string kept = ProgramFile(runtime, KeptArchiveName(update.name, update.expected->sha256));
      if (!runtime.FindPlainFile(kept)) continue;
      // A file already at the archive's name is an earlier start's partial
      // of the same archive: the kept one has at least as much.
      DeleteIfPresent(runtime, ArchivePath(runtime, update.name));
      std::filesystem::rename(qlx::NativePath(qlx::ResolveCase(kept)), qlx::NativePath(ArchivePath(runtime, update.name)));
    } catch (const qlx::Failure&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
  }
}

void RemoveUnneededKept(qlx::Runtime& runtime, const std::vector<PendingUpdate>& keep) {
  std::error_code ec;
  std::vector<std::string> names;
  // Names are collected before anything is deleted, because removing entries while iterating a
  // directory leaves the iteration unspecified. A folder that cannot be listed gives no names.
  for (const auto& entry : std::filesystem::directory_iterator(qlx::NativePath(runtime.ProgramFolder()), ec)) {
    const std::string name = qlx::Utf8Path(entry.path().filename());
    if (EndsWithKeptSuffix(name)) names.push_back(name);
  }
  for (const std::string& name : names) {
    bool wanted = false;
    for (const PendingUpdate& update : keep) wanted |= qlx::NamesEqual(update.name, name);
    if (wanted) continue;
    try {
      DeleteIfPresent(runtime, ProgramFile(runtime, name));
    } catch (const qlx::Failure&) {
    }
  }
}

void FetchAhead(qlx::Runtime& runtime, qlx::HttpTransfer& transfer, ServerList& servers, DownloadProgress* progress,
                const std::vector<PendingUpdate>& keep) {
  // The room check counts every archive to keep: a disk that holds only some
  // of them keeps none, so the update at release time still has its room.
  std::uint64_t needed = 0;
  std::vector<const PendingUpdate*> missing;
  for (const PendingUpdate& update : keep) {
    const std::uint64_t have = FileSize(runtime, update.name).value_or(0);
    if (have == update.expected->size) continue;  // whole: checked when it is applied
    // A file larger than expected is fetched again whole: with size 100, having 40 needs 60, and
    // having 120 needs 100.
    needed += have < update.expected->size ? update.expected->size - have : update.expected->size;
    missing.push_back(&update);
  }
  if (missing.empty()) return;
  try {
    // A failure to read the free space also lands in the catch, so nothing is fetched.
    if (runtime.FreeSpace(runtime.ProgramFolder()) < needed) return;
    for (const PendingUpdate* update : missing) {
      servers.FromFirstThatWorks(
          runtime, [&](const std::string& base_url) { FetchArchive({runtime, transfer, base_url, progress}, *update); });
      DeleteIfPresent(runtime, ProgramFile(runtime, kDownloadRecord));
    }
  } catch (const qlx::Failure&) {
  }
}

}  // namespace qlx::core
