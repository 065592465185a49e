// Where an archive entry may land: under the extraction root only.
#pragma once

#include <string>

namespace qlx::archive {

struct Destination {
  bool ok = false;
  std::string path;    // the full path to write (existing names matched without regard to case)
  int depth = 0;       // folders between the root and the entry
  std::string reason;  // why the entry is refused, when !ok
};

// Maps an entry's stored name to a path under `root` (an absolute folder).
// Both '/' and '\' separate folders. Refused: an empty name, an absolute name,
// a drive letter or any ':' (alternate data streams), a ".." component, and a
// name that passes through an existing link below the root. Each component
// that exists in another letter case maps to the existing one.
Destination MapEntryPath(const std::string& root, const std::string& entry_name);

// The number of folders an entry's name puts between the root and the entry
// ("a/b/c.txt": 2), counted as MapEntryPath counts them.
int FolderDepth(const std::string& entry_name);

// True when a link placed `depth` folders below the root, with this target,
// resolves inside the root: the target is relative, has no ':', and its ".."
// components come first and climb at most `depth` folders. (".." after a name
// could climb out of a folder that is itself a link, so it is refused.)
bool LinkStaysInside(const std::string& target, int depth);

}  // namespace qlx::archive
