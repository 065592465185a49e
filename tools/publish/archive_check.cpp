#include "tools/publish/archive_check.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "archive/extract.h"
#include "archive/safe_destination.h"
#include "core/archive_name.h"
#include "core/program_folder.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "tools/publish/publish.h"
#include "tools/publish/scratch_folder.h"

namespace fs = std::filesystem;

namespace qlx::publish {

namespace {

using archive::Destination;
using archive::DestinationMap;
using archive::EntryHeader;
using archive::Library;

constexpr const char* kLetThrough = "--allow-case-and-links";

// The files the launcher alone writes at the top of the game folder
// (core::KeptFileNames): an update that brought one would overwrite its state.
const std::vector<std::string>& StateFiles() {
  static const std::vector<std::string> names = core::KeptFileNames();
  return names;
}

// The launcher's program and its RAR library on both platforms (the library's
// names are each platform's UnrarLibraryNames): only an update that brings a
// new launcher may name them.
const std::vector<std::string>& LauncherFiles() {
  static const std::vector<std::string> names = {"qlx-launcher", "qlx-launcher.exe", "unrar.dll", "libunrar.so",
                                                 "libunrar.so.5"};
  return names;
}

bool NamedIn(const std::string& name, const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (NamesEqual(name, n)) return true;
  return false;
}



// What the player's launcher shows for a library's result code (its own
// message tables), or the code.
std::string PlayersMessage(std::uint32_t code, bool open, const std::string& archive_name) {
  try {
    if (open) archive::ShowOpenError(code, archive_name);
    else archive::ShowProcessError(code);
  } catch (const archive::ExtractionFailure& failure) {
    return "players see \"" + failure.message() + "\"";
  }
  return "the RAR library fails with code " + std::to_string(code);
}

// The whole walk: every archive in update order, the names they place across
// updates (as one game folder holds them) in `whole_`.
class Walk {
 public:
  Walk(Library& library, const CheckOptions& options, const ScratchFolder& scratch)
      : library_(library), options_(options), scratch_(scratch), whole_(scratch.Make("whole")) {}

  void Archive(const std::string& folder, const std::string& name);
  std::vector<Problem> problems;

 private:
  struct Placer {
    std::string archive;
    std::string entry;
  };
  void Add(const std::string& entry, std::string what, bool may_warn = false) {
    const bool warning = may_warn && options_.allow_case_and_links;
    problems.push_back({archive_, entry, std::move(what), warning});
  }
  // Judges one entry by the launcher's rules, and records where it lands.
  void Entry(const EntryHeader& header, DestinationMap& map);
  void CaseCollision(const EntryHeader& header);

  Library& library_;
  const CheckOptions& options_;
  const ScratchFolder& scratch_;
  DestinationMap whole_;
  std::map<std::string, Placer> placed_by_;  // a path of `whole_` and the first entry that placed it
  std::string archive_;
  bool new_launcher_ = false;  // this archive may bring the launcher's files
  int count_ = 0;
};

void Walk::Archive(const std::string& folder, const std::string& name) {
  archive_ = name;
  new_launcher_ = options_.new_launcher ||
                  std::find(options_.published.begin(), options_.published.end(), name) != options_.published.end();
  // Each archive is extracted with a destination map of its own, as the
  // launcher does; this one starts from an empty game folder.
  DestinationMap map(scratch_.Make("archive" + std::to_string(++count_)));
  const std::string path = InFolder(folder, name);
  archive::ArchiveInfo info;
  void* handle = library_.OpenArchive({path, archive::RAR_OM_EXTRACT, nullptr}, info);
  if (info.result != 0) {
    Add("", archive::PasswordCode(static_cast<int>(info.result))
                ? "needs a password (its headers are encrypted): the launcher extracts no such archive"
                : "cannot be opened: " + PlayersMessage(info.result, true, name));
    return;
  }
  struct Closer {
    Library& library;
    void* handle;
    ~Closer() { library.CloseArchive(handle); }
  } closer{library_, handle};
  if (info.volume) {
    Add("", "one volume of a set: the launcher extracts whole archives only");
    return;
  }
  bool split_told = false;
  EntryHeader header;
  int status = library_.ReadHeader(handle, header);
  while (status == archive::ERAR_SUCCESS) {
    const bool split = (header.flags & (archive::RHDF_SPLITBEFORE | archive::RHDF_SPLITAFTER)) != 0;
    const bool encrypted = (header.flags & archive::RHDF_ENCRYPTED) != 0;
    if (split && !split_told) {
      Add(header.name, "its data is split across volumes: the launcher extracts whole archives only");
      split_told = true;
    }
    if (encrypted) Add(header.name, "needs a password: the launcher extracts no such entry");
    if (!split && !encrypted) Entry(header, map);
    // Files are read whole and checked as an extraction would; what is
    // refused above is skipped.
    const bool test = !split && !encrypted && (header.flags & archive::RHDF_DIRECTORY) == 0 &&
                      header.redirection == archive::Redirection::None;
    const int result =
        library_.ProcessFile(handle, test ? archive::RAR_TEST : archive::RAR_SKIP, map.root(), header.name);
    if (result != archive::ERAR_SUCCESS) {
      Add(header.name, archive::PasswordCode(result) ? "needs a password: the launcher extracts no such entry"
                                            : "fails its check: " + PlayersMessage(static_cast<std::uint32_t>(result),
                                                                                   false, name));
      return;  // the library's error state is sticky: the walk ends here
    }
    status = library_.ReadHeader(handle, header);
  }
  if (status == archive::ERAR_END_ARCHIVE) return;
  if (archive::PasswordCode(status))
    Add("", "needs a password (its headers are encrypted): the launcher extracts no such archive");
  else if (status == archive::ERAR_BAD_DATA) Add("", "players see \"File header broken\"");
  else
    Add("", "its listing through " + library_.Name() + " ends early: " +
                PlayersMessage(static_cast<std::uint32_t>(status), false, name));
}

void Walk::Entry(const EntryHeader& header, DestinationMap& map) {
  const Destination dest = map.Map(header.name);
  // Names Windows cannot hold: the Windows launcher refuses the update (this
  // platform's map may have taken them).
  if (dest.ok || dest.reason == archive::kNameNotHeld) {
    for (const std::string& part : archive::EntryNameComponents(header.name)) {
      if (part == ".." || WindowsHoldsName(part)) continue;
      const std::string which = part == header.name ? "a name" : "\"" + part + "\" is a name";
      Add(header.name, which + " Windows cannot hold: the Windows launcher refuses the update");
      return;
    }
  }
  Destination source;
  const std::string refusal = archive::EntryRefusal(header, dest, map, &source, /*makes_links=*/true);
  if (!refusal.empty()) {
    Add(header.name, refusal + ": the launcher refuses the update");
    return;
  }
  const bool link = header.redirection == archive::Redirection::UnixSymlink ||
                    header.redirection == archive::Redirection::WindowsSymlink;
  if (link) Add(header.name, "a link, which the Windows launcher refuses (the update fails there)", true);
  // A folder at one of the launcher's names (either platform's) would stand
  // where the launcher writes or renames its file.
  const std::vector<std::string> parts = archive::EntryNameComponents(header.name);
  const bool folder = (header.flags & archive::RHDF_DIRECTORY) != 0;
  if ((parts.size() > 1 || folder) && !parts.empty() &&
      (core::IsLauncherFileName(parts.front()) || NamedIn(parts.front(), LauncherFiles()))) {
    Add(header.name, "makes a folder \"" + parts.front() +
                         "\" at the name of one of the launcher's own files: the launcher refuses the update");
    return;
  }
  if (dest.depth == 0 && NamedIn(archive::EntryNameComponents(header.name).back(), StateFiles())) {
    Add(header.name, "names a file the launcher keeps: the update would overwrite its state");
    return;
  }
  if (dest.depth == 0 && !new_launcher_ &&
      NamedIn(archive::EntryNameComponents(header.name).back(), LauncherFiles())) {
    Add(header.name, "names the launcher's own file; pass --new-launcher if this update brings a new launcher");
    return;
  }
  if ((header.flags & archive::RHDF_DIRECTORY) != 0 && header.redirection == archive::Redirection::None) {
    map.MakeFolders(dest, /*itself=*/true);
  } else {
    map.MakeFolders(dest);
    map.Placed(dest, link ? fs::file_type::symlink : fs::file_type::regular);
  }
  CaseCollision(header);
}

// Names that differ only in letter case are one file or folder on Windows,
// and the launcher matches them so everywhere: one entry's data is lost, or
// a Linux game looks for a name the folder does not hold.
void Walk::CaseCollision(const EntryHeader& header) {
  const Destination dest = whole_.Map(header.name);
  if (!dest.ok) return;
  std::string written = whole_.root();
  std::string differs;  // the first path on the way that exists in another letter case
  for (const std::string& part : archive::EntryNameComponents(header.name)) {
    written = InFolder(written, part);
    if (differs.empty() && written != dest.path.substr(0, written.size())) differs = written;
  }
  if (!differs.empty()) {
    const std::string existing = dest.path.substr(0, differs.size());
    const auto placer = placed_by_.find(existing);
    const bool whole = differs.size() == written.size();  // the entry itself, not a folder on its way
    std::string other = "\"" + existing.substr(whole_.root().size() + 1) + "\"";
    if (placer != placed_by_.end())
      other = "\"" + placer->second.entry + "\"" +
              (placer->second.archive == archive_ ? std::string(" of this archive") : " of " + placer->second.archive);
    const std::string mine = whole ? std::string("it") : "its folder \"" + differs.substr(whole_.root().size() + 1) + "\"";
    Add(header.name, mine + " and " + other + " are one in a folder that ignores letter case (Windows; the launcher everywhere)",
        true);
  }
  const bool folder = (header.flags & archive::RHDF_DIRECTORY) != 0;
  // Record who placed each new folder and the entry itself.
  std::string prefix;
  const auto parts = archive::EntryNameComponents(header.name);
  for (std::size_t i = 0; i < dest.folders.size(); ++i) {
    prefix += (i ? "/" : "") + parts[i];
    placed_by_.emplace(dest.folders[i], Placer{archive_, prefix});
  }
  placed_by_.emplace(dest.path, Placer{archive_, header.name});
  whole_.MakeFolders(dest, folder);
  if (!folder) whole_.Placed(dest, fs::file_type::regular);
}

}  // namespace

std::string ProblemLine(const Problem& problem) {
  std::string line = problem.warning ? "warning: " : "refused: ";
  line += problem.archive + ": ";
  if (!problem.entry.empty()) line += "\"" + problem.entry + "\": ";
  line += problem.what;
  if (problem.warning) line += std::string(" (let through by ") + kLetThrough + ")";
  return line;
}

bool AnyRefusal(const std::vector<Problem>& problems) {
  for (const Problem& p : problems)
    if (!p.warning) return true;
  return false;
}

std::vector<Problem> CheckArchiveNames(const std::vector<std::string>& names) {
  std::vector<Problem> problems;
  for (const std::string& name : names) {
    if (!core::IsSafeArchiveName(name))
      problems.push_back({name, "", "an archive name the launcher refuses (a device or program name, or characters "
                                    "no file name holds)", false});
    else if (!IsPublishableName(name))
      problems.push_back({name, "", "use only letters, digits, '.', '_' and '-' (the name is part of an address), "
                                    "not first a '.' or '-'", false});
  }
  return problems;
}

std::vector<Problem> CheckArchives(Library& library, const std::string& folder, const std::vector<std::string>& names,
                                   const CheckOptions& options) {
  const ScratchFolder scratch;
  Walk walk(library, options, scratch);
  for (const std::string& name : names) walk.Archive(folder, name);
  return walk.problems;
}

std::vector<Problem> CheckFolder(const std::string& folder, const CheckOptions& options) {
  std::vector<Problem> problems = CheckArchiveNames(RarFilesIn(folder));
  if (!problems.empty()) return problems;  // the update order is not known yet
  const std::vector<Problem> found = CheckArchives(archive::ActiveLibrary(), folder, ListArchives(folder), options);
  problems.insert(problems.end(), found.begin(), found.end());
  return problems;
}

}  // namespace qlx::publish
