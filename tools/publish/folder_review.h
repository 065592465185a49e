// What a publish must know of the update folder besides the archives'
// entries (tools/publish/archive_check.h): the archives it cannot read, the
// published ones whose bytes changed, the files that are no update, and the
// published archives that are unchanged. Read before anything is signed, by
// qlx-publish and by Publish itself.
#pragma once

#include <string>
#include <vector>

#include "tools/publish/archive_check.h"

namespace qlx::publish {

struct FolderReview {
  // Refusals, one per archive: a ".rar" entry that cannot be read as a file
  // (a link to a store that is not mounted, a special file, no permission),
  // and an archive the folder's manifest published whose size or SHA-256 is
  // no longer the published one. Skipping the first would renumber the
  // updates after it; re-signing the second would give players who took the
  // update nothing new and leave caches serving bytes the list no longer names.
  std::vector<Problem> refusals;
  // One line per plain file that is neither a ".rar" archive nor a file the
  // tools write (u4.zip, u4.exe): it is served, but is no update.
  std::vector<std::string> left_out;
  // The archives the folder's manifest lists, under their name, with the
  // bytes they have now: judged as when they were published
  // (CheckOptions::published).
  std::vector<std::string> published;
};

// Reviews `folder` as above. A folder manifest that cannot be read is not
// raised here (Publish says why); its archives then count as new.
FolderReview ReviewFolder(const std::string& folder);

// The manifest file is missing but the folder shows it was published before
// (the manifest's signature is there, or a keys file past version 1): a list
// numbered again from 1 is one every player refuses as older than the one
// they took. Raises, saying so, unless a sequence is given.
void RequireKnownSequence(const std::string& folder, bool sequence_given);

}  // namespace qlx::publish
