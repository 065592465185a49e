// Publishing a folder of update archives: the manifest Atualizar.txt (status
// token, last update, and each archive's name, size and SHA-256) and its
// detached signature Atualizar.txt.sig, both written into the folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/manifest.h"
#include "core/update_trust.h"
#include "tools/publish/signing.h"

namespace qlx::publish {

using core::PublishedArchive;
using core::ManifestText;

// True for names the launcher can fetch and store unchanged: letters, digits,
// '.', '_' and '-', not starting with '.' or '-', and no name the launcher
// refuses (core::IsSafeArchiveName: a device name such as "aux.rar" on every
// platform).
bool IsPublishableName(const std::string& name);

// The plain files of `folder` whose names end in ".rar" (any letter case), in
// no particular order and unchecked.
std::vector<std::string> RarFilesIn(const std::string& folder);

// The archives of `folder`: its plain files whose names end in ".rar" (any
// letter case), in natural order ("u2.rar" before "u10.rar"); update N is the
// Nth. Raises InvalidProcedureCall when a name is not publishable or there are
// more than 255.
std::vector<std::string> ListArchives(const std::string& folder);

// What a publish writes besides the archives. Times are UTC seconds.
struct PublishOptions {
  // Number the updates by the folder's archives even where that renumbers what
  // the folder's manifest published.
  bool renumber = false;
  // Re-sign the folder's manifest with a new sequence and expiry, its updates
  // (names, sizes, digests) unchanged; the folder's archives are not read.
  bool refresh = false;
  // The manifest's sequence; by default one more than the folder's manifest's
  // (1 when it has none). A given one must be above it.
  std::optional<std::uint64_t> sequence;
  std::uint64_t expires_in_days = 30;
  std::int64_t now = 0;  // the time the expiry counts from
  // The mirror addresses the manifest lists (each like the build's update
  // address, at most core::kMaxMirrors); signing launchers fetch archives
  // from them after their own addresses. Unset: those of the folder's
  // manifest, kept.
  std::optional<std::vector<std::string>> mirrors;
  // The launchers' roots a keys file in the folder must be signed by
  // (tools/publish/trust_rules.h: LaunchersRoots); unset: this build's.
  std::optional<trust::RootKeys> roots;
  // Publish the updates this publish adds ahead of their release, at this
  // time (after `now`, and not before a release the folder's manifest already
  // announces): signing launchers fetch and keep their archives and apply
  // them once their clock reads it; launchers without that see them only
  // once a later publish releases them (any publish after the time).
  std::optional<std::int64_t> release_at;
  // The caller has reviewed the folder already (ReviewFolder) and refused
  // what it refuses, as qlx-publish does to name every refusal: the
  // published archives are not hashed a second time.
  bool folder_reviewed = false;
};

// The time now, as PublishOptions::now takes it.
std::int64_t UtcNow();

struct PublishResult {
  std::vector<PublishedArchive> archives;
  std::string manifest_path;
  std::string signature_path;
  core::Freshness freshness;
  std::vector<std::string> warnings;  // e.g. a keys file that expires within 30 days
};

// Hashes every archive, writes the manifest and its signature into `folder`
// (each replaced atomically; the signature last). The manifest carries its
// sequence and expiry, and, when the folder holds a keys file (Chaves.txt),
// that file's version: the signing key must then be one it names. Refuses,
// before writing anything, a status token that is not two capital letters and
// three digits, a folder whose existing manifest numbers its updates
// differently (an update already published must keep its number) unless
// `renumber` is set, a sequence launchers would not take (PublishSequence), and
// a keys file launchers would refuse (CheckKeysFileBeforeSigning).
PublishResult Publish(const std::string& folder, const Signer& signer, const std::string& status_token,
                      const PublishOptions& options);

// The keys file `folder`/Chaves.txt naming `signing_keys` (PEM each), with its
// version (by default one more than the folder's keys file's, 1 without one)
// and an expiry `expires_in_days` after `now`. Written atomically; any
// signatures beside it (Chaves.txt.sig) are removed, since they sign the old
// text. Refuses a version not above the folder's keys file's.
std::string WriteKeysFile(const std::string& folder, const std::vector<std::string>& signing_keys,
                          std::optional<std::uint64_t> version, std::uint64_t expires_in_days, std::int64_t now);

// One root key's signature of the keys file's exact bytes: what a root-key
// holder makes alone and hands to the operator.
Signature SignKeysFile(const std::string& keys_bytes, const Signer& root);

// The signatures file Chaves.txt.sig from root signatures made one at a time:
// each must be a valid signature of `keys_bytes` by one of `root_keys` (PEM);
// one per root key is kept. Raises when a part verifies by none, or fewer than
// `threshold` root keys signed.
std::string CombineKeysSignatures(const std::string& keys_bytes, const std::vector<std::string>& parts,
                                  const std::vector<std::string>& root_keys, unsigned threshold);

}  // namespace qlx::publish
