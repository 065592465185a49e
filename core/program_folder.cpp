/*
 * Lists the launcher's own files and the names derived from them, and tidies the program folder.
 * OwnFiles builds the list once from kOwnFiles plus the unrar library names. DerivedNames gives
 * each role's extra names, and KeptFileNames, ReplacedFileNames and IsLauncherFileName all read
 * both lists. The removal and move-aside steps act only on names that these lists recognise.
 */
#include "core/program_folder.h"

#include <filesystem>
#include <iterator>

#include "core/run_endings.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/shared_library.h"

namespace qlx::core {

namespace {

bool EndsWith(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() && qlx::NamesEqual(name.substr(name.size() - suffix.size()), suffix);
}

}  // namespace

const std::vector<OwnFile>& OwnFiles() {
  // Built once on first call and reused by every later call.
  static const std::vector<OwnFile> files = [] {
    std::vector<OwnFile> all(std::begin(kOwnFiles), std::end(kOwnFiles));
    for (const std::string& library : qlx::UnrarLibraryNames()) all.push_back({library.c_str(), FileRole::RarLibrary});
    return all;
  }();
  return files;
}

std::vector<std::string> DerivedNames(const OwnFile& file) {
  const std::string name = file.name;
  switch (file.role) {
    case FileRole::Record:
    case FileRole::TemporaryCopy:
    case FileRole::FormerCopy:
      // These roles get only the atomic writer's temporary name.
      return {qlx::AtomicTemporaryName(name)};
    case FileRole::Program:
    case FileRole::RarLibrary:
      // For "x": x plus the aside, undone and staged suffixes, and x staged then undone.
      return {name + kAsideSuffix, name + kUndoneSuffix, name + kStagedSuffix,
              name + kStagedSuffix + kUndoneSuffix};
    case FileRole::Game:
      // Game files have no derived names and are skipped by KeptFileNames.
      break;
  }
  return {};
}

bool IsReplacedFile(const OwnFile& file) {
  return file.role == FileRole::Program || file.role == FileRole::RarLibrary;
}

std::vector<std::string> KeptFileNames() {
  std::vector<std::string> names;
  for (const OwnFile& file : OwnFiles()) {
    if (file.role == FileRole::Game) continue;
    // The program and the library themselves are replaced (ReplacedFileNames);
    // the copies kept beside them are never written by an entry.
    if (!IsReplacedFile(file)) names.emplace_back(file.name);
    for (std::string& derived : DerivedNames(file)) names.push_back(std::move(derived));
  }
  return names;
}

std::vector<std::string> ReplacedFileNames() {
  std::vector<std::string> names;
  for (const OwnFile& file : OwnFiles())
    if (IsReplacedFile(file)) names.emplace_back(file.name);
  return names;
}

bool IsLauncherFileName(const std::string& name) {
  // Any name with one of these suffixes counts, even the bare suffix itself, since EndsWith
  // accepts equal lengths.
  for (const std::string suffix : {kAsideSuffix, kUndoneSuffix, kStagedSuffix, kKeptArchiveSuffix})
    if (EndsWith(name, suffix)) return true;
  for (const OwnFile& file : OwnFiles()) {
    if (qlx::NamesEqual(name, file.name)) return true;
    for (const std::string& derived : DerivedNames(file))
      if (qlx::NamesEqual(name, derived)) return true;
  }
  return false;
}

std::string ProgramFile(qlx::Runtime& runtime, const std::string& name) {
  return qlx::InFolder(runtime.ProgramFolder(), name);
}

void RemoveFormerCopies(qlx::Runtime& runtime) {
  for (const OwnFile& file : OwnFiles())
    if (file.role == FileRole::FormerCopy) DeleteIfPresent(runtime, ProgramFile(runtime, file.name));
}

void MoveAsideFoldersAtOwnNames(qlx::Runtime& runtime) {
  namespace fs = std::filesystem;
  const fs::path folder = qlx::NativePath(runtime.ProgramFolder());
  std::error_code ec;
  std::vector<std::string> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status makes a link to a folder count as a link, so only real folders are moved.
    if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
    const std::string name = qlx::Utf8Path(it->path().filename());
    if (IsLauncherFileName(name)) found.push_back(name);
  }
  for (const std::string& name : found) {
    // Tries "name.qlx-movida", then "-2" up to "-99" and renames to the first that does not exist.
    // Rename errors are ignored, and if all 99 are taken the folder stays where it is.
    for (unsigned n = 1; n < 100; ++n) {
      const std::string aside = name + ".qlx-movida" + (n == 1 ? std::string() : "-" + std::to_string(n));
      std::error_code exists_ec;
      if (fs::symlink_status(qlx::NativePath(qlx::ResolveCase(ProgramFile(runtime, aside))), exists_ec).type() !=
          fs::file_type::not_found)
        continue;
      std::error_code rename_ec;
      fs::rename(folder / qlx::NativePath(name), qlx::NativePath(ProgramFile(runtime, aside)), rename_ec);
      break;
    }
  }
}

void RemoveTemporaryCopies(qlx::Runtime& runtime) {
  for (const OwnFile& file : OwnFiles()) {
    if (file.role != FileRole::TemporaryCopy) continue;
    const std::string path = ProgramFile(runtime, file.name);
    // Only plain files are deleted, so a folder at such a name is left alone here.
    if (runtime.FindPlainFile(path)) runtime.DeleteFile(path);
  }
}

}  // namespace qlx::core
