#include "archive/safe_destination.h"

#include <system_error>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace qlx::archive {

std::vector<std::string> EntryNameComponents(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name + '/') {
    if (c == '/' || c == '\\') {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

namespace {

bool Absolute(const std::string& name) { return !name.empty() && (name[0] == '/' || name[0] == '\\'); }

std::string Folded(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The length of a UTF-8 text in the platform's units for file names; 0 when
// the platform cannot take it as a name.
std::size_t NativeUnits(const std::string& utf8) {
  try {
    return fs::path(std::u8string(utf8.begin(), utf8.end())).native().size();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

DestinationMap::DestinationMap(std::string root) : root_(std::move(root)) {}

DestinationMap::Folder& DestinationMap::Listing(const std::string& folder) {
  auto found = folders_.find(folder);
  if (found != folders_.end()) return found->second;
  Folder& listing = folders_[folder];
  // A folder that is a link (the player's) is listed through it.
  for (const FolderEntry& entry : ListFolder(folder)) {
    listing.exact[entry.name] = Item{entry.name, entry.type, false};
    listing.folded.emplace(Folded(entry.name), entry.name);  // the first in directory order wins, as ResolveCase
  }
  return listing;
}

const DestinationMap::Item* DestinationMap::Find(const Folder& folder, const std::string& name) {
  auto exact = folder.exact.find(name);
  if (exact != folder.exact.end()) return &exact->second;
  auto folded = folder.folded.find(Folded(name));
  if (folded == folder.folded.end()) return nullptr;
  auto item = folder.exact.find(folded->second);
  return item != folder.exact.end() ? &item->second : nullptr;
}

void DestinationMap::Record(const std::string& folder, const std::string& name, fs::file_type type, bool placed) {
  Folder& listing = Listing(folder);
  listing.exact[name] = Item{name, type, placed};
  listing.folded.emplace(Folded(name), name);
}

Destination DestinationMap::Map(const std::string& entry_name) {
  Destination d;
  if (Absolute(entry_name)) {
    d.reason = "absolute name";
    return d;
  }
  if (entry_name.find(':') != std::string::npos) {
    d.reason = "drive letter or stream name";
    return d;
  }
  const auto parts = EntryNameComponents(entry_name);
  if (parts.empty()) {
    d.reason = "names no file";
    return d;
  }
  std::size_t path_units = NativeUnits(root_);
  for (const auto& p : parts) {
    if (p == "..") {
      d.reason = "climbs out with ..";
      return d;
    }
    if (qlx::NamesEqual(p, kTemporaryName)) {
      d.reason = "named like the extraction's temporary file";
      return d;
    }
    const std::size_t units = NativeUnits(p);
    if (units == 0 || units > kMaxNameUnits || !FileSystemHoldsName(p)) {
      d.reason = kNameNotHeld;
      return d;
    }
    path_units += 1 + units;
  }
  if (path_units > kMaxPathUnits) {
    d.reason = "a path the file system cannot hold";
    return d;
  }
  std::string current = root_;
  bool exists = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string next;
    if (exists) {
      const Item* item = Find(Listing(current), parts[i]);
      if (item != nullptr) {
        next = InFolder(current, item->name);
        if (!last) {
          if (item->type == fs::file_type::symlink) {
            if (item->placed) {
              d.reason = "passes through the link " + next + " that this archive made";
              return d;
            }
            d.under_link = true;  // the player's own link
          }
          exists = item->type == fs::file_type::directory || item->type == fs::file_type::symlink;
        }
      } else {
        next = InFolder(current, parts[i]);
        exists = false;
      }
    } else {
      next = InFolder(current, parts[i]);
    }
    if (!last) {
      d.folders.push_back(next);
      if (exists) d.existing_folders = d.folders.size();
    }
    current = next;
  }
  d.ok = true;
  d.path = current;
  d.depth = static_cast<int>(parts.size()) - 1;
  return d;
}

bool DestinationMap::MakeFolders(const Destination& dest, bool itself) {
  std::vector<std::string> wanted(dest.folders.begin() + static_cast<std::ptrdiff_t>(dest.existing_folders),
                                  dest.folders.end());
  if (itself) {
    std::error_code ec;
    const auto status = fs::status(NativePath(dest.path), ec);  // a link of the player's to a folder will do
    if (status.type() != fs::file_type::directory) wanted.push_back(dest.path);
  }
  for (const auto& folder : wanted) {
    std::error_code ec;
    const fs::path p = NativePath(folder);
    fs::create_directory(p, ec);
    if (ec) return false;
    Record(Utf8Path(p.parent_path()), Utf8Path(p.filename()), fs::file_type::directory, true);
  }
  return true;
}

void DestinationMap::Placed(const Destination& dest, fs::file_type type) {
  const fs::path p = NativePath(dest.path);
  Record(Utf8Path(p.parent_path()), Utf8Path(p.filename()), type, true);
}

bool DestinationMap::PlacedFile(const Destination& dest) const {
  const fs::path p = NativePath(dest.path);
  auto folder = folders_.find(Utf8Path(p.parent_path()));
  if (folder == folders_.end()) return false;
  const Item* item = Find(folder->second, Utf8Path(p.filename()));
  return item != nullptr && item->placed && item->type == fs::file_type::regular;
}

std::string DestinationMap::Temporary(const std::string& folder) {
  const std::string path = InFolder(folder, kTemporaryName);
  Folder& listing = Listing(folder);
  if (listing.exact.erase(kTemporaryName) > 0) {
    std::error_code ec;
    fs::remove_all(NativePath(path), ec);
  }
  return path;
}

bool LinkStaysInside(const std::string& target, int depth) {
  if (target.empty() || Absolute(target) || target.find(':') != std::string::npos) return false;
  bool named = false;
  for (const auto& p : EntryNameComponents(target)) {
    if (p == "..") {
      if (named || --depth < 0) return false;
    } else {
      named = true;
    }
  }
  return true;
}

std::string EntryRefusal(const EntryHeader& header, const Destination& dest, DestinationMap& map, Destination* source,
                         bool makes_links) {
  if (!header.whole_name) return "the RAR library gives only part of its name";
  if (!dest.ok) return dest.reason;
  switch (header.redirection) {
    case Redirection::None:
      return {};
    case Redirection::UnixSymlink:
    case Redirection::WindowsSymlink:
      if (!makes_links) return "a link, which the extraction does not make on this system";
      if (header.redirection_target.empty()) return "a link whose target cannot be read";
      if (!LinkStaysInside(header.redirection_target, dest.depth))
        return "link to " + header.redirection_target + " points outside the program folder";
      // ".." below a folder that is a link climbs from where the link points.
      if (dest.under_link && ClimbsUp(header.redirection_target))
        return "link to " + header.redirection_target + " climbs out of a linked folder";
      return {};
    case Redirection::HardLink:
    case Redirection::FileCopy:
      *source = map.Map(header.redirection_target);
      if (!source->ok || !map.PlacedFile(*source))
        return "copies " + header.redirection_target + ", which is no file this archive put in the program folder";
      return {};
    case Redirection::Junction:
      return "a junction";
  }
  return "an unknown kind of link";
}

bool ClimbsUp(const std::string& target) {
  for (const auto& p : EntryNameComponents(target))
    if (p == "..") return true;
  return false;
}

}  // namespace qlx::archive
