// The check of what is served: a published update folder, or the same files
// fetched from a server's update address, judged as a launcher would judge
// them before players meet them (a mirror's or a content network's copy). The
// snapshot gathered and judged as a launcher does it (core/update_trust.h:
// GatherSnapshot, CheckSnapshot) with the launchers' root keys and threshold, the status token, every
// archive's name, size and SHA-256 against the signed manifest, and every
// archive listed with the publish-time check (tools/publish/archive_check.h).
// Fetching goes through the launcher's own download (core/download.h) and the
// platform's transfer control.
#pragma once

#include <string>
#include <vector>

#include "core/manifest.h"
#include "core/update_trust.h"
#include "tools/publish/archive_check.h"

namespace qlx::publish {

struct ServedCheckOptions {
  // The root keys and threshold the launchers were built with
  // (QLX_UPDATE_PUBLIC_KEY, QLX_EXTRA_ROOT_KEYS, QLX_ROOT_THRESHOLD).
  trust::RootKeys roots;
  std::string status_token;    // checked when not empty
  // A published folder whose manifest and signature the served ones must be,
  // byte for byte (a stale copy on a mirror is told apart from a good one).
  std::string expected_folder;
  CheckOptions archives;       // as qlx-publish was given them
};

struct ServedCheckResult {
  std::vector<Problem> problems;  // empty: what players would accept
  unsigned updates = 0;           // the updates the manifest names as released
  std::vector<core::UpcomingUpdate> upcoming;  // those it publishes ahead, with their release times
  std::string fetched_from;       // the address, for a server; empty for a folder
};

// True for an http:// or https:// address rather than a folder.
bool IsAddress(const std::string& source);

// Checks `source` (a folder, or an update address such as
// http://host:port/updateqlx/). Needs the runtime services installed
// (qlx::InstallServices): a served copy is fetched into a scratch folder, and
// the archives are listed through the launcher's RAR library. A server that
// does not answer, or answers a file with an error status, is a problem line
// like the others. Raises only when the scratch folder cannot be made or no
// RAR library serves.
ServedCheckResult CheckServed(const std::string& source, const ServedCheckOptions& options);

}  // namespace qlx::publish
