/*
 * Sorts an update folder's plain files into readable archives, unreadable ones and files that are
 * no update. It then compares each archive the folder's manifest lists, by position, against that
 * file's current size and SHA-256. Unchanged archives are reported as published and changed ones
 * as refusals. A missing or unparsable manifest leaves every readable archive counted as new.
 * RequireKnownSequence separately raises when the manifest is gone but a signature, or a keys file
 * past version 1, shows an earlier publish.
 */
#include "tools/publish/folder_review.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/manifest.h"
#include "platform/failure.h"
#include "platform/file_hash.h"
#include "platform/file_read.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace qlx::publish {

namespace {

bool EndsWithRar(const std::string& name) {
  // Only the last four characters are compared, so a name that is just ".rar" counts too.
  return name.size() >= 4 && NamesEqual(std::string_view(name).substr(name.size() - 4), ".rar");
}

// The files the tools write into the folder, and the old keys files an
// operator keeps beside them.
bool ToolsFile(const std::string& name) {
  // Exact, case-sensitive comparison against the four names the tools write.
  for (const char* own : {core::kManifestFileName, core::kSignatureFileName, core::kKeysFileName,
                          core::kKeysSignatureFileName})
    if (name == own) return true;
  return false;
}

// Why the archive at `path` cannot be read as a plain file; empty when it can.
std::string Unreadable(const std::string& path) {
  const fs::path native = NativePath(path);
  std::error_code ec;
  // fs::status follows links, so a dangling link reports not_found; read_symlink then tells a
  // dangling link apart from a missing path.
  const fs::file_status target = fs::status(native, ec);  // a link followed
  if (target.type() == fs::file_type::not_found) {
    std::error_code link_ec;
    const fs::path to = fs::read_symlink(native, link_ec);
    return link_ec ? "cannot be read: it is not there"
                   : "cannot be read: a link to \"" + Utf8Path(to) + "\", which is not there (a store not mounted?)";
  }
  if (ec) return "cannot be read: " + ec.message();
  if (target.type() != fs::file_type::regular) return "cannot be read: not a plain file";
  // Opening the file shows a lack of read permission, which the status check does not.
  std::ifstream in(native, std::ios::binary);
  if (!in) return "cannot be read (no permission?)";
  return "";
}

std::optional<core::Manifest> FolderManifest(const std::string& folder) {
  try {
    const std::string path = InFolder(folder, core::kManifestFileName);
    std::error_code ec;
    if (!fs::is_regular_file(NativePath(path), ec)) return std::nullopt;
    return core::Manifest(ReadWholeFile(path, core::kMaxManifestBytes));
  } catch (const Failure&) {
    return std::nullopt;
  }
}

}  // namespace

FolderReview ReviewFolder(const std::string& folder) {
  FolderReview review;
  std::vector<std::string> archives;  // readable ".rar" files
  for (const FolderEntry& entry : ListFolder(folder)) {
    if (entry.type == fs::file_type::directory) continue;
    if (!EndsWithRar(entry.name)) {
      if (!ToolsFile(entry.name))
        review.left_out.push_back("left out: " + entry.name +
                                  ": not a RAR archive, so no update (only files ending in .rar are updates)");
      continue;
    }
    std::error_code ec;
    // A folder whose name ends in .rar is skipped here, before Unreadable would call it not a
    // plain file.
    if (fs::is_directory(NativePath(InFolder(folder, entry.name)), ec)) continue;  // a folder: no archive
    const std::string why = Unreadable(InFolder(folder, entry.name));
    if (!why.empty())
      review.refusals.push_back({entry.name, "", why + ": updates are never renumbered or skipped", false});
    else
      archives.push_back(entry.name);
  }

  const std::optional<core::Manifest> manifest = FolderManifest(folder);
  // With no manifest nothing counts as published, so every readable archive is judged as new.
  if (!manifest) return review;
  std::vector<core::PublishedArchive> published;
  try {
    published = core::PublishedArchives(*manifest);
  } catch (const Failure&) {
    return review;
  }
  // Manifest order gives the update numbers: index i is update i + 1 in the message.
  for (std::size_t i = 0; i < published.size(); ++i) {
    const core::PublishedArchive& before = published[i];
    // Listed archives that are not readable here are skipped; the unreadable ones already have a
    // refusal above.
    if (std::find(archives.begin(), archives.end(), before.name) == archives.end()) continue;
    std::uint64_t size = 0;
    // Both the size and the SHA-256 must match the manifest's entry for the archive to count as
    // unchanged.
    const Sha256Digest now = Sha256OfFile(InFolder(folder, before.name), &size);
    if (size == before.size && now == before.sha256) {
      review.published.push_back(before.name);
      continue;
    }
    review.refusals.push_back(
        {before.name, "",
         "update " + std::to_string(i + 1) + " was published with other bytes (" + std::to_string(before.size) +
             " bytes, sha256 " + core::ToHex(before.sha256) + "; now " + std::to_string(size) + " bytes, sha256 " +
             core::ToHex(now) +
             "): players who took it would never get the new bytes, and caches still serve the old ones. Put the "
             "published archive back, and publish the changed release as a new update (a new name that sorts last)",
         false});
  }
  return review;
}

void RequireKnownSequence(const std::string& folder, bool sequence_given) {
  std::error_code ec;
  // A given sequence or a present manifest means the numbering is known, so there is nothing to
  // check.
  if (sequence_given || fs::exists(NativePath(InFolder(folder, core::kManifestFileName)), ec)) return;
  // What only an earlier publish leaves: a manifest's signature, or a keys
  // file past its first version (a first publish may follow a first keys file).
  std::string evidence;
  if (fs::exists(NativePath(InFolder(folder, core::kSignatureFileName)), ec)) {
    evidence = core::kSignatureFileName;
  } else {
    try {
      const std::string keys_path = InFolder(folder, core::kKeysFileName);
      if (fs::is_regular_file(NativePath(keys_path), ec)) {
        // The keys file is parsed only for its version; one at version 1 can come from a first
        // keys setup before any publish.
        const core::KeysFile keys = core::ParseKeysFile(ReadWholeFile(keys_path, core::kMaxKeysFileBytes));
        if (keys.version > 1) evidence = std::string(core::kKeysFileName) + " (version " + std::to_string(keys.version) + ")";
      }
    } catch (const Failure&) {
      // An unreadable keys file is refused where the keys are read.
    }
  }
  // With neither a signature nor a later keys file, the folder looks never published and sequence
  // 1 is right.
  if (evidence.empty()) return;
  Raise(ErrorKind::InvalidProcedureCall,
        InFolder(folder, core::kManifestFileName) + " is missing, but " + evidence +
            " shows this folder was published before: a list numbered again from sequence 1 is one every player "
            "refuses as older than the one they took. Give --sequence N above the served list's (qlx-check "
            "--summary ADDRESS prints it), or put the published Atualizar.txt back");
}

}  // namespace qlx::publish
