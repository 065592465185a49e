// The publish-time check of update archives: what the players' launchers
// would refuse, found before anything is signed. Every archive is listed
// through the launcher's own RAR library interface (archive/rar_library.h) and
// every entry judged by the launcher's own rules: its destination map and
// entry refusals (archive/safe_destination.h), the name rules of both
// platforms (platform/paths.h), the archive-name rule (core/archive_name.h).
//
// One Problem per archive or entry and cause; ProblemLine is the line the
// operator sees.
#pragma once

#include <string>
#include <vector>

#include "archive/rar_library.h"

namespace qlx::publish {

struct CheckOptions {
  // Case collisions and links (which only the Windows launcher refuses) are
  // reported as warnings and do not stop the publishing: for a game that
  // ships on Linux too, whose operator accepts them. Option --allow-case-and-links.
  bool allow_case_and_links = false;
  // The update brings a new launcher: entries may name the launcher's program
  // and its RAR library at the top of the game folder. Option --new-launcher.
  bool new_launcher = false;
  // Archives already published, unchanged (the folder's manifest lists them
  // with these bytes under their number): judged as when they were published,
  // so the launcher's files one of them brings need no --new-launcher now.
  std::vector<std::string> published;
};

struct Problem {
  std::string archive;   // the archive's file name
  std::string entry;     // the entry's name as stored; empty for the archive itself
  std::string what;      // why players would refuse it (or how it surprises them)
  bool warning = false;  // let through by CheckOptions::allow_case_and_links
};

// `refused: u2.rar: "con.txt": ...`, or `warning: ...` with the option that
// let it through.
std::string ProblemLine(const Problem& problem);

// True when any problem is not a warning.
bool AnyRefusal(const std::vector<Problem>& problems);

// The archive names (files of the update folder ending in ".rar") that the
// launcher would refuse to fetch or store (core::IsSafeArchiveName) or that
// cannot stand unchanged in an address.
std::vector<Problem> CheckArchiveNames(const std::vector<std::string>& names);

// Lists `names` (files of `folder`, in update order, as a player applies them)
// through `library` and judges every entry: one volume of a set, entries that
// need a password, that land outside the game folder, that Windows cannot
// name, links and junctions, copies of what the archive did not place, the
// launcher's own files, data that fails its check, and two names (in one
// archive, or an entry and an earlier update's) that differ only in letter
// case. Uses a scratch folder of its own (folders only, no data), removed
// before it returns. Raises only when the scratch folder cannot be made.
std::vector<Problem> CheckArchives(archive::Library& library, const std::string& folder,
                                   const std::vector<std::string>& names, const CheckOptions& options);

// The whole check of an update folder before it is signed: the archive names,
// then every archive in update order, listed through the RAR library the
// launcher would choose here (archive::ActiveLibrary: libunrar beside the tool
// or on the system's path, else the fallback). Needs the runtime services
// installed (qlx::InstallServices). Raises when the folder cannot be read or
// no RAR library serves.
std::vector<Problem> CheckFolder(const std::string& folder, const CheckOptions& options);

}  // namespace qlx::publish
