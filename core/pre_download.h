// Updates published ahead of their release (core/manifest.h: "Futuras"): a
// signing build fetches their archives before the release, keeps them
// unextracted under names of its own (kKeptArchiveSuffix), and applies them
// once the release time has come without asking for them again.
//
// Releases follow the player's clock: an update is released when the clock
// reads its release time or later. A clock that is wrong applies archives
// that were already checked against the signed digest early or late, nothing
// worse; a clock more than kClockTolerance past the manifest's expiry makes
// the list expired (core/update_trust.h), and nothing is applied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/archive_fetch.h"
#include "core/download.h"
#include "core/manifest.h"
#include "core/server_list.h"
#include "platform/http_transfer.h"
#include "platform/runtime.h"

namespace qlx::core {

// The player's clock: UTC seconds.
std::int64_t ClockNow();

// The name an archive published ahead is kept under: its name, '.', the first
// 16 hex digits of its signed digest, and kKeptArchiveSuffix. Another digest
// is another name.
std::string KeptArchiveName(const std::string& name, const Sha256Digest& digest);

// The last update of a trusted manifest released at `now`. A manifest whose
// updates published ahead are unusable is read as it would be without them.
std::uint8_t ReleasedVersion(const Manifest& manifest, std::int64_t now);

// The updates not released at `now`, numbered `from` or later, to fetch
// ahead: each named by its kept name and requested by its own. None when the
// manifest's updates published ahead are unusable.
std::vector<PendingUpdate> UpdatesToKeep(const Manifest& manifest, std::int64_t now, unsigned from);

// Moves the kept archives of the `pending` (released) updates to their own
// names, where the run's fetch finds them whole and checks them against the
// signed digest instead of fetching them. Raises nothing.
void TakeKeptArchives(qlx::Runtime& runtime, const std::vector<PendingUpdate>& pending);

// Deletes every kept archive, whole or partial, that `keep` does not name
// (the manifest no longer lists it, or lists it with another digest). Raises
// nothing.
void RemoveUnneededKept(qlx::Runtime& runtime, const std::vector<PendingUpdate>& keep);

// Fetches the archives of `keep` that are not whole on disk yet, from the
// first address that gives each (continuing a partial one), checked against
// the signed size and digest. Nothing is fetched when the disk lacks room for
// all that is missing of them. A failure stops the fetching quietly: the game
// is current, and the next start goes on. Ending the program passes through.
void FetchAhead(qlx::Runtime& runtime, qlx::HttpTransfer& transfer, ServerList& servers, DownloadProgress* progress,
                const std::vector<PendingUpdate>& keep);

}  // namespace qlx::core
