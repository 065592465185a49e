#include "core/update_run.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "archive/extract.h"
#include "core/archive_name.h"
#include "core/ini_file.h"
#include "core/launcher.h"
#include "core/pre_download.h"
#include "core/program_folder.h"
#include "core/run_endings.h"
#include "core/self_update.h"
#include "core/update_trust.h"
#include "platform/numbers.h"
#include "platform/paths.h"

namespace qlx::core {

namespace {

constexpr const char* kOldLauncher = "Tirvalo Valkren Launcher.exe";
constexpr const char* kMissingVersion =
    "Não foi encontrado a versão atual do seu Jogo, instale novamente a aplicação";

}  // namespace

// The run's failure rule, in one place: a failure that the player must be
// told about ends the run through EndRun (core/run_endings.h) with the stage
// it happened in. Everything else the run does may fail without consequence
// (a file to delete that is already gone, an unreadable count for a label):
// such a step is abandoned and the run goes on, which is what the try blocks
// below without an EndRun say. Ending the program is not a failure and passes
// through untouched.

qlx::trust::RootKeys RunSettings::Roots() const {
  qlx::trust::RootKeys roots{{public_key}, root_threshold};
  roots.keys.insert(roots.keys.end(), more_root_keys.begin(), more_root_keys.end());
  return roots;
}

UpdateRun::UpdateRun(qlx::Runtime& runtime, qlx::HttpTransfer& transfer, UpdateWindow& window, RunSettings settings)
    : runtime_(runtime),
      transfer_(transfer),
      window_(window),
      settings_(std::move(settings)),
      servers_(settings_.base_url),
      status_(window),
      share_(window, &status_) {}

void UpdateRun::Main(const std::function<void()>& show_window) {
  update_done_ = false;
  local_version_ = ReadVersion(1);
  show_window();
}

std::uint16_t UpdateRun::ReadVersion(std::uint8_t selector) {
  if (selector == 1) {
    const std::string config = ProgramFile(runtime_, kConfigFile);
    if (!runtime_.FindPlainFile(config)) {
      runtime_.MessageBox(kMissingVersion, qlx::MsgIcon::Critical);
      CloseLauncher();
    }
    const double value = qlx::LeadingNumber(ReadIni(config, "INFO", "Versao"));
    // "256" is what the run writes after update 255: every update is applied.
    if (qlx::RoundHalfEven(value) == 256.0) return 256;
    return qlx::NarrowU8(value);
  }
  if (selector == 2) return manifest_.LatestVersion();
  return 0;
}

void UpdateRun::LaunchGame() { qlx::core::LaunchGame(runtime_, update_done_, settings_.launch_token); }

void UpdateRun::CloseLauncher() { qlx::core::CloseLauncher(runtime_); }

// The manifest of the first address whose answer is a manifest to take.
// When no address gives one, the run ends as the last address did.
void UpdateRun::TakeManifest() {
  try {
    FetchTrustedManifest();
  } catch (const qlx::Failure& failure) {
    EndRun(runtime_, RunStage::Manifest, failure);
  }
}

void UpdateRun::FetchTrustedManifest() {
  servers_.FromFirstThatWorks(
      runtime_,
      [this](const std::string& base_url) {
        FetchManifest(base_url);
        CheckManifest();
      },
      &status_);
}

// Fetches the manifest (kept as tmpInfo.dat while the run reads it) and, in a
// signing build, its signature and, when the manifest names one, the keys file
// with its signatures (held in memory: they are read once), from `base_url`.
// A fetch that fails leaves no manifest copy behind (an older copy would be
// read as this one) and passes the failure on.
void UpdateRun::FetchManifest(const std::string& base_url) {
  const std::string path = ProgramFile(runtime_, kManifestCopy);
  auto limited = [this](std::size_t limit) {
    DownloadOptions options;
    options.limit = limit;
    options.progress = &share_;
    return options;
  };
  try {
    snapshot_ = qlx::trust::GatherSnapshot(
        [&](const std::string& name, std::size_t limit) {
          if (name != kManifestFileName) return DownloadBytes(transfer_, runtime_, FileUrl(base_url, name), limited(limit));
          DownloadFile(transfer_, runtime_, FileUrl(base_url, name), path, limited(limit));
          return Manifest::ReadFile(path).bytes();
        },
        manifest_, Signing());
  } catch (const qlx::Failure&) {
    DeleteIfPresent(runtime_, path);
    throw;
  }
}

// Takes the manifest only when it carries the status token and, in a signing
// build, everything fetched belongs together and is current
// (trust::CheckSnapshot); then keeps the sequence and keys file version it
// accepted. Otherwise raises ManifestRefused with the message for the player:
// the server-error message, or the one for an outdated or expired list.
void UpdateRun::CheckManifest() {
  qlx::trust::Verdict verdict = qlx::trust::Verdict::Trusted;
  if (Signing()) {
    const std::string kept_file = ProgramFile(runtime_, kKeptTrustFile);
    const qlx::trust::KeptTrust kept = qlx::trust::ReadKeptTrust(kept_file);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
    const qlx::trust::TrustResult result = qlx::trust::CheckSnapshot(snapshot_, settings_.Roots(), kept, now);
    verdict = result.verdict;
    if (verdict == qlx::trust::Verdict::Trusted && manifest_.Status() == settings_.status_token) {
      // Kept before any archive is asked for. A record that cannot be written
      // (read-only, a folder at its name, no room) would leave the protection
      // against replays off for good without a word: the failure, a fault of
      // the player's folder, ends the run as one and nothing is applied.
      qlx::trust::RecordKeptTrust(kept_file, kept, result.accepted);
    }
  }
  if (manifest_.Status() != settings_.status_token || verdict == qlx::trust::Verdict::Untrusted)
    throw ManifestRefused("a manifest not to be trusted");
  if (verdict == qlx::trust::Verdict::Outdated) throw ManifestRefused("an outdated manifest", kOutdatedList);
  if (verdict == qlx::trust::Verdict::Expired) throw ManifestRefused("an expired manifest", kExpiredList);
}

// The pending updates LocalVersion..latest with their archive names and, in a
// signing build, sizes and digests. A name that could reach outside the
// program folder, or a signed manifest without a pending update's size and
// digest, makes the manifest unusable: the server-error ending.
std::vector<PendingUpdate> UpdateRun::ReadPending(std::uint8_t latest) {
  std::vector<PendingUpdate> pending;
  for (unsigned n = local_version_; n <= latest; ++n) pending.push_back({n, manifest_.ArchiveName(n), std::nullopt});
  for (const PendingUpdate& update : pending) {
    if (!IsSafeArchiveName(update.name)) {
      // A partial that an earlier launcher kept under such a name goes first.
      RemoveStalePartial(runtime_, pending);
      EndWithServerError(runtime_);
    }
  }
  if (Signing()) {
    try {
      for (PendingUpdate& update : pending) update.expected = manifest_.Expectation(update.number);
    } catch (const qlx::Failure&) {
      EndWithServerError(runtime_);
    }
  }
  return pending;
}

void UpdateRun::ShowCurrent() {
  window_.HideFileCount();
  window_.CenterCurrentArchive();
  window_.ShowCurrentArchive("Não há atualizações disponíveis!");
  status_.Show("Jogo atualizado!");
  window_.SetUpdatesTotal(1);
  window_.ShowUpdatesDone(1);
}

void UpdateRun::ShowUpdated() {
  window_.HideFileCount();
  window_.CenterCurrentArchive();
  window_.ShowCurrentArchive("A atualização está concluida.");
  status_.Show("Jogo atualizado!");
}

// Fetches the update's archive from the first address that gives it whole
// (and, signed, as signed). After a failure of the server's the next address
// continues from the bytes on disk, as a later start would; a fault of the
// player's disk or folder, or no room, ends the run at once, and so does the
// last address's failure.
void UpdateRun::FetchArchiveFromFirstThatWorks(const PendingUpdate& update) {
  try {
    servers_.FromFirstThatWorks(
        runtime_, [&](const std::string& base_url) { FetchArchive({runtime_, transfer_, base_url, &share_}, update); },
        &status_);
  } catch (const qlx::Failure& failure) {
    EndRun(runtime_, RunStage::Archive, failure);
  }
}

// Downloads, checks, extracts and records one update. Any failure that stops
// it ends the run: nothing is recorded for the update, no later update is
// applied, and the next start tries it again.
void UpdateRun::ApplyUpdate(const PendingUpdate& update, std::uint8_t latest) {
  const std::string archive = ArchivePath(runtime_, update.name);
  status_.Show("Baixando Atualizações...");
  // The count shown is what Config.ini holds, read back before each update.
  std::uint8_t shown = 0;
  try {
    shown = qlx::NarrowU8(qlx::LeadingNumber(ReadIni(ProgramFile(runtime_, kConfigFile), "INFO", "Versao")));
  } catch (const qlx::Failure&) {
  }
  window_.ShowFileCount("Baixando arquivo: " + std::to_string(shown) + "/" + std::to_string(latest));
  window_.ShowCurrentArchive("Aquivo atual: " + update.name);
  FetchArchiveFromFirstThatWorks(update);
  status_.Show("Extraindo o Arquivo:" + update.name);
  // The run keeps the count itself: read back from the bar, a count of more
  // than 100 updates would come back rounded to the bar's whole percent.
  window_.ShowUpdatesDone(++updates_done_);
  // The launcher's own files are never written by an entry, but for its
  // program and library, which are replaced by renaming the old ones aside.
  std::vector<qlx::archive::Replacement> replaced;
  try {
    replaced = qlx::archive::ExtractArchive(archive, GuardedOwnFiles());
  } catch (const qlx::archive::ArchiveRefused& refused) {
    // Fetching it again brings the same archive: nothing of it stays.
    const std::vector<std::string>& created = refused.created();
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
      DeleteQuietly(runtime_, *it);
      std::error_code ec;
      std::filesystem::remove(qlx::NativePath(*it), ec);  // a folder, once empty
    }
    DeleteQuietly(runtime_, archive);
    DeleteIfPresent(runtime_, ProgramFile(runtime_, kDownloadRecord));
    EndRun(runtime_, RunStage::Extraction, refused);
  } catch (const qlx::Failure& failure) {
    EndRun(runtime_, RunStage::Extraction, failure);
  }
  // A library the update brought is kept once it extracted this archive as the
  // launcher's scan reads it; otherwise the old one is put back and serves on.
  // Only an old library that cannot be put back ends the run, as the update's
  // fault, not a launcher without its library.
  try {
    LoadReplacedLibrary(replaced, archive);
  } catch (const qlx::Failure& failure) {
    EndRun(runtime_, RunStage::Extraction, qlx::Failure(qlx::ErrorKind::BadArchive, failure.detail()));
  }
  // The archive goes before the update is recorded: an interruption in
  // between applies the update once more instead of leaving the archive behind.
  DeleteQuietly(runtime_, archive);
  DeleteIfPresent(runtime_, ProgramFile(runtime_, kDownloadRecord));
  // A new program records the update and goes on with the run, once it runs.
  // One that does not run is left out: the rest of the update is recorded and
  // the player told at the end of the run.
  const qlx::archive::Replacement* program = NewProgram(replaced);
  if (program != nullptr && !HandOverToNewProgram(runtime_, *program, update.number + 1, window_.Place()))
    new_program_failed_ = true;
  // An update that cannot be recorded is not counted as applied, and the
  // game is not started on the pretence of being current.
  try {
    WriteIni(ProgramFile(runtime_, kConfigFile), "INFO", "Versao", std::to_string(update.number + 1));
  } catch (const qlx::Failure& failure) {
    EndRun(runtime_, RunStage::Record, failure);
  }
}

// The archives of updates not yet released, fetched and kept for their
// release (core/pre_download.h); the game is offered after it, with no message
// whatever came of it. Signing builds only: a kept archive is checked against
// its signed digest.
void UpdateRun::FetchAheadOfRelease(std::int64_t now) {
  if (!Signing()) return;
  const std::vector<PendingUpdate> keep = UpdatesToKeep(manifest_, now, local_version_);
  RemoveUnneededKept(runtime_, keep);
  FetchAhead(runtime_, transfer_, servers_, &share_, keep);
}

void UpdateRun::RunUpdate() {
  // The window shows that the server is being asked before anything is asked
  // of it: the wait for a slow server is never a wait with nothing on screen.
  // A new program finishing an update of the launcher shows its window only
  // once it has taken over: the old one's window stays until then.
  const bool new_program = IsNewProgram(runtime_);
  if (!new_program) {
    new_program_failed_ = RecoverFromNewProgramThatFailed(runtime_);
    window_.Show();
  }
  status_.Show("Conectando-se ao Servidor de atualizações...");
  if (new_program) {
    // Its proof: the run's first step done with its own addresses and keys.
    // A program that cannot update ends without a word; the old one goes on.
    try {
      FetchTrustedManifest();
    } catch (const qlx::Failure&) {
      DeleteIfPresent(runtime_, ProgramFile(runtime_, kManifestCopy));
      runtime_.EndProgram(0);
    }
    // It keeps the old copy until a later start, and shows its window where
    // the old one's was (minimised when that was).
    const TakenOver taken = TakeOverFromOldProgram(runtime_);
    local_version_ = taken.version;
    if (taken.place)
      window_.ShowAt(*taken.place);
    else
      window_.Show();
  } else {
    RemoveOldCopies(runtime_);
  }
  RemoveFormerCopies(runtime_);
  MoveAsideFoldersAtOwnNames(runtime_);
  servers_.Recall(ProgramFile(runtime_, kServerRecord),
                  std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                      .count());

  if (!new_program) TakeManifest();
  // The mirrors of a signed manifest, trusted now that it is, serve the
  // archives after the build's own addresses.
  if (Signing())
    for (const std::string& mirror : manifest_.Mirrors())
      if (IsUpdateAddress(mirror)) servers_.Add(mirror);
  std::uint8_t latest = 0;  // an unusable "Atualizacoes" leaves it at 0
  const std::int64_t now = ClockNow();
  try {
    latest = static_cast<std::uint8_t>(ReadVersion(2));
    // A signed manifest's updates published ahead count once the clock reaches their release.
    if (Signing()) latest = ReleasedVersion(manifest_, now);
  } catch (const qlx::Failure&) {
  }
  const std::string manifest_copy = ProgramFile(runtime_, kManifestCopy);

  if (local_version_ == 0) local_version_ = 1;
  if (static_cast<int>(local_version_) == static_cast<int>(latest) + 1) {
    RemoveStalePartial(runtime_, {});  // nothing is pending
    ShowCurrent();
    DeleteQuietly(runtime_, manifest_copy);
    FetchAheadOfRelease(now);
    update_done_ = true;
    window_.ShowPlayPicture();
    EndOfRun();
    return;
  }

  // Updates pending. With the installation ahead of the server the count
  // would be negative: the bar keeps its total, and nothing is applied.
  if (local_version_ <= latest) window_.SetUpdatesTotal(static_cast<std::int32_t>(latest - local_version_) + 1);
  updates_done_ = 0;
  window_.ShowUpdatesDone(updates_done_);

  const std::vector<PendingUpdate> pending = ReadPending(latest);
  DeleteQuietly(runtime_, manifest_copy);
  DeleteQuietly(runtime_, ProgramFile(runtime_, kOldLauncher));
  TakeKeptArchives(runtime_, pending);
  RemoveStalePartial(runtime_, pending);
  // The RAR library is loaded before any archive is written, so no file an
  // update brings is ever loaded as the library. A failure shows at the first extraction.
  try {
    qlx::archive::PrepareExtraction();
  } catch (const qlx::Failure&) {
  }

  for (const PendingUpdate& update : pending) ApplyUpdate(update, latest);

  ShowUpdated();
  FetchAheadOfRelease(now);
  update_done_ = true;
  window_.ShowPlayPicture();
  EndOfRun();
}

// The play is offered: a new program's first run has ended in order, and a
// new launcher that did not run is told once.
void UpdateRun::EndOfRun() {
  EndNewProgramTrial(runtime_);
  if (new_program_failed_) runtime_.MessageBox(kNewLauncherFailed, qlx::MsgIcon::Information);
}

}  // namespace qlx::core
