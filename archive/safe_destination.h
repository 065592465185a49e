// Where archive entries may land: under the extraction root only.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/rar_library.h"

namespace qlx::archive {

// The name, in an entry's folder, of the file the entry is written to before it
// is renamed into place. It is fixed, so a copy left by an interrupted
// extraction is written over when the same update is extracted again; an entry
// (or a folder on its way) of this name is refused.
inline constexpr const char* kTemporaryName = ".qlx-part";

// The longest name of one file or folder, and of a whole path, in the
// platform's own units (bytes here, UTF-16 units on Windows): a longer one is
// refused, never shortened.
inline constexpr std::size_t kMaxNameUnits = 255;
inline constexpr std::size_t kMaxPathUnits = 4095;

// The reason a Destination gives for a name the platform's file systems cannot
// hold (FileSystemHoldsName) or that is too long.
inline constexpr const char* kNameNotHeld = "a name the file system cannot hold";

struct Destination {
  bool ok = false;
  std::string path;     // the full path to write (existing names matched without regard to case)
  int depth = 0;        // folders between the root and the entry
  bool under_link = false;  // a folder on the way is a link that was there before the extraction
  std::string reason;   // why the entry is refused, when !ok
  // The folders from the root (excluded) to the entry's own folder, and how
  // many of them exist.
  std::vector<std::string> folders;
  std::size_t existing_folders = 0;
};

// Maps entry names to paths under one root, for one extraction.
//
// Both '/' and '\' separate folders. Refused: an empty name, an absolute name,
// a drive letter or any ':' (alternate data streams), a ".." component, the
// temporary name, a name or path longer than the limits above, a name the
// platform's file systems cannot hold as it stands (FileSystemHoldsName: on
// Windows device names such as CON or nul.txt, characters such as '?', a
// trailing dot or space), and a name that passes through a link this
// extraction made. Each component that exists in
// another letter case maps to the existing one (the exact name first).
//
// Links: one that was under the root before the extraction began belongs to
// the player (a data folder moved to another disk) and is followed; one that
// the extraction made (Placed) is never followed by a later entry.
//
// Each folder's names are read once, at the first entry that goes through it,
// and kept up to date from what the extraction places, so the work per entry
// does not grow with the size of its folder.
class DestinationMap {
 public:
  explicit DestinationMap(std::string root);

  Destination Map(const std::string& entry_name);

  // Makes the folders on the way to `dest` that do not exist yet, and `dest`
  // itself when `itself` is set. False when one cannot be made.
  bool MakeFolders(const Destination& dest, bool itself = false);

  // Records that the extraction put a file, folder or link at `dest`.
  void Placed(const Destination& dest, std::filesystem::file_type type);

  // True when the extraction placed a plain file at `dest`.
  bool PlacedFile(const Destination& dest) const;

  // The temporary file for an entry in `folder` (kTemporaryName there). One
  // left there by an interrupted extraction is removed, the first time only.
  std::string Temporary(const std::string& folder);

  const std::string& root() const { return root_; }

 private:
  struct Item {
    std::string name;  // as on disk
    std::filesystem::file_type type = std::filesystem::file_type::none;
    bool placed = false;
  };
  struct Folder {
    std::unordered_map<std::string, Item> exact;              // by name as on disk
    std::unordered_map<std::string, std::string> folded;      // ASCII lower case -> the first such name
  };
  Folder& Listing(const std::string& folder);
  static const Item* Find(const Folder& folder, const std::string& name);
  void Record(const std::string& folder, const std::string& name, std::filesystem::file_type type, bool placed);

  std::string root_;
  std::unordered_map<std::string, Folder> folders_;  // by full path
};

// True when a link placed `depth` folders below the root, with this target,
// resolves inside the root: the target is relative, has no ':', and its ".."
// components come first and climb at most `depth` folders. (".." after a name
// could climb out of a folder that is itself a link, so it is refused.)
bool LinkStaysInside(const std::string& target, int depth);

// An entry name's components as the destination map takes them: '/' and '\'
// separate, empty and "." components are dropped.
std::vector<std::string> EntryNameComponents(const std::string& name);

// True when a link target has a ".." component.
bool ClimbsUp(const std::string& target);

// Why an extraction refuses the entry `header` that `map` mapped to `dest`;
// empty when it may be extracted. `makes_links`: whether the extracting
// platform makes links (ExtractionMakesLinks; the operator's tools ask for
// either). A hard link or copy must name a file this extraction placed, which
// `*source` is then mapped to.
std::string EntryRefusal(const EntryHeader& header, const Destination& dest, DestinationMap& map, Destination* source,
                         bool makes_links);

}  // namespace qlx::archive
