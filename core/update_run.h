// The update run: one pass that fetches the update manifest, checks it, and
// downloads, extracts and records every missing update in order, showing its
// progress in the launcher's window as it goes.
//
// The program (app/) builds one UpdateRun with the services it uses and
// starts it once the window exists; tests build their own against a loopback
// server and a headless window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/archive_fetch.h"
#include "core/build_config.h"
#include "core/download.h"
#include "core/manifest.h"
#include "core/run_endings.h"
#include "core/server_list.h"
#include "core/update_key.h"
#include "core/update_trust.h"
#include "core/update_window.h"
#include "platform/http_transfer.h"
#include "platform/runtime.h"

namespace qlx::core {

// What an operator fixes at build time (cmake/Settings.cmake), as the run
// uses it. Tests point it at their own server and keys.
struct RunSettings {
  // Where the manifest and the archives are fetched from: one address, or
  // several separated by ';' (tried in that order, core/server_list.h); each
  // ends with "/updateqlx/".
  std::string base_url = qlx::build::kUpdateBaseUrl;
  std::string status_token = qlx::build::kStatusToken;
  std::string launch_token = qlx::build::kLaunchToken;
  // The update-signing public key (PEM); empty in a build made with
  // QLX_ALLOW_UNSIGNED_UPDATES, where the run speaks the unsigned protocol.
  std::string public_key = qlx::build::kUpdatePublicKey;
  // Further root keys (PEM) beside `public_key`, and how many different root
  // keys must sign the keys file (core/update_trust.h). With a threshold of 1
  // a manifest signed by a root key itself is trusted as well.
  std::vector<std::string> more_root_keys = qlx::build::MoreRootKeys();
  unsigned root_threshold = qlx::build::kRootThreshold;

  // The root keys as the trust check takes them: public_key first.
  qlx::trust::RootKeys Roots() const;
};

class UpdateRun {
 public:
  // The services are borrowed and must outlive the run.
  UpdateRun(qlx::Runtime& runtime, qlx::HttpTransfer& transfer, UpdateWindow& window, RunSettings settings = {});

  // Process entry: reads the installed version (a missing Config.ini ends the
  // program with its message), then calls `show_window`, which creates the
  // window and runs RunUpdate in its load event.
  void Main(const std::function<void()>& show_window);

  // Runs once per program start. Returns with the play picture shown and
  // UpdateDone set, or ends the program.
  //
  // Each request goes to the first update address that works; an address
  // whose answer fails goes last for the rest of the run, and the next one is
  // tried (an archive continues from the bytes on disk). The run fails only
  // once every address has failed, as the last one did.
  //
  // How it ends when something fails, and what the player is told
  // (core/run_endings.h): the server cannot be reached, answers with an
  // error, too slowly or with something that is not a (trusted) manifest:
  // kServerError (kServerCompressed for a compressed answer); an archive cannot be downloaded or does not match the
  // signed manifest: kUpdateIncomplete; no room on the game folder's disk: a
  // no-room message; the game folder cannot be written: the folder message.
  // In every case Config.ini names the first update not applied, and nothing is
  // left behind that stops the next start from completing once the cause is gone.
  void RunUpdate();

  // Selector 1: the installed version (Config.ini), 0..256 (256: every update
  // up to 255 applied). Selector 2: the last update on the server, from the
  // manifest this run read, 0..255. Any other selector: 0.
  std::uint16_t ReadVersion(std::uint8_t selector);

  // The game with the launch token once the update is done (core/launcher.h).
  void LaunchGame();
  [[noreturn]] void CloseLauncher();

  bool UpdateDone() const { return update_done_; }
  // The number of the next update to apply, as read at start-up.
  std::uint16_t LocalVersion() const { return local_version_; }

 private:
  void TakeManifest();
  // The manifest of the first address whose answer is one to take, or the last failure.
  void FetchTrustedManifest();
  void EndOfRun();
  void FetchManifest(const std::string& base_url);
  void CheckManifest();
  void FetchArchiveFromFirstThatWorks(const PendingUpdate& update);
  std::vector<PendingUpdate> ReadPending(std::uint8_t latest);
  void ApplyUpdate(const PendingUpdate& update, std::uint8_t latest);
  void FetchAheadOfRelease(std::int64_t now);
  void ShowCurrent();
  void ShowUpdated();
  bool Signing() const { return !settings_.public_key.empty(); }

  qlx::Runtime& runtime_;
  qlx::HttpTransfer& transfer_;
  UpdateWindow& window_;
  RunSettings settings_;
  ServerList servers_;
  RunStatus status_;
  DownloadShare share_;
  Manifest manifest_;
  qlx::trust::Snapshot snapshot_;  // what FetchManifest gathered; points to manifest_
  bool update_done_ = false;
  bool new_program_failed_ = false;  // a new launcher did not run: told at the end
  std::uint16_t local_version_ = 0;
  std::int32_t updates_done_ = 0;  // shown as ProgressBar2's Value
};

}  // namespace qlx::core
