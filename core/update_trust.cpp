#include "core/update_trust.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "core/ini_file.h"
#include "platform/crypto.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/file_hash.h"
#include "platform/file_read.h"
#include "platform/runtime.h"

namespace qlx::trust {

namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The keys among `pems`, each read once (reading a key costs more than a
// check with it); one key given twice, in the same text or another (its base64
// on one line, say), is one key. One that is not a P-256 public key verifies
// nothing: a key of the keys file is what the server sent.
std::vector<qlx::P256PublicKey> ReadKeys(const std::vector<std::string>& pems) {
  std::vector<qlx::P256PublicKey> keys;
  for (const std::string& pem : pems) {
    try {
      qlx::P256PublicKey key(pem);
      if (std::none_of(keys.begin(), keys.end(),
                       [&](const qlx::P256PublicKey& seen) { return seen.Point() == key.Point(); }))
        keys.push_back(std::move(key));
    } catch (const Failure&) {
    }
  }
  return keys;
}

bool SignedByAny(const Sha256Digest& digest, std::string_view signature, const std::vector<qlx::P256PublicKey>& keys) {
  return std::any_of(keys.begin(), keys.end(),
                     [&](const qlx::P256PublicKey& key) { return key.VerifyDigest(digest, Bytes(signature)); });
}

// How many different keys of `roots` made a valid signature of the text whose
// SHA-256 is `digest`, among the signatures one after the other in
// `signatures`. Each signature is credited to one root.
unsigned RootsThatSigned(const Sha256Digest& digest, std::string_view signatures,
                         const std::vector<qlx::P256PublicKey>& roots) {
  if (signatures.empty() || signatures.size() % kSignatureSize != 0 ||
      signatures.size() / kSignatureSize > core::kMaxRootSignatures)
    return 0;
  std::vector<bool> credited(roots.size(), false);
  unsigned count = 0;
  for (std::size_t at = 0; at < signatures.size(); at += kSignatureSize) {
    const std::string_view signature = signatures.substr(at, kSignatureSize);
    for (std::size_t r = 0; r < roots.size(); ++r) {
      if (credited[r] || !roots[r].VerifyDigest(digest, Bytes(signature))) continue;
      credited[r] = true;
      ++count;
      break;
    }
  }
  return count;
}

}  // namespace

Snapshot GatherSnapshot(const SnapshotSource& source, core::Manifest& manifest, bool signed_files) {
  manifest = core::Manifest(source(core::kManifestFileName, core::kMaxManifestBytes));
  Snapshot snapshot;
  snapshot.manifest = &manifest;
  if (!signed_files) return snapshot;
  // One byte more than a signature tells a longer answer apart.
  snapshot.manifest_signature = source(kSignatureFileName, kSignatureSize + 1);
  // The keys file is asked for only when the manifest names one (a signing
  // key of the keys file signed it); a manifest that a root key signed itself
  // is fetched as before. Whether the name is true is for CheckSnapshot.
  if (manifest.NamesKeysFile()) {
    snapshot.keys_file = source(kKeysFileName, core::kMaxKeysFileBytes);
    snapshot.keys_signatures = source(kKeysSignatureFileName, core::kMaxRootSignatures * kSignatureSize);
  }
  return snapshot;
}

TrustResult CheckSnapshot(const Snapshot& snapshot, const RootKeys& roots, const KeptTrust& kept, std::int64_t now) {
  TrustResult result;
  result.accepted = kept;
  auto refuse = [&result](Verdict verdict, Cause cause) {
    result.verdict = verdict;
    result.cause = cause;
    return result;
  };
  if (snapshot.manifest == nullptr || snapshot.manifest->bytes().empty() ||
      snapshot.manifest_signature.size() != kSignatureSize)
    return refuse(Verdict::Untrusted, Cause::NoManifest);
  const core::Manifest& manifest = *snapshot.manifest;
  const Sha256Digest manifest_digest = qlx::Sha256Of(manifest.data());
  const std::vector<qlx::P256PublicKey> root_keys = ReadKeys(roots.keys);
  // The keys file the list belongs to (version 0: signed by a root itself).
  std::uint64_t keys_version = 0;
  std::int64_t keys_expires = 0;
  if (manifest.NamesKeysFile()) {
    if (!snapshot.keys_file) return refuse(Verdict::Untrusted, Cause::KeysFileMissing);
    const std::string& keys_bytes = *snapshot.keys_file;
    if (RootsThatSigned(qlx::Sha256Of(Bytes(keys_bytes)), snapshot.keys_signatures, root_keys) <
        std::max(1u, roots.threshold))
      return refuse(Verdict::Untrusted, Cause::KeysFileSignatures);
    try {
      result.keys = core::ParseKeysFile(keys_bytes);
    } catch (const Failure&) {
      return refuse(Verdict::Untrusted, Cause::UnreadableKeysFile);
    }
    if (!SignedByAny(manifest_digest, snapshot.manifest_signature, ReadKeys(result.keys->signing_keys)))
      return refuse(Verdict::Untrusted, Cause::ManifestSignature);
    keys_version = result.keys->version;
    keys_expires = result.keys->expires;
  } else {
    if (!SignedByAny(manifest_digest, snapshot.manifest_signature, root_keys))
      return refuse(Verdict::Untrusted, Cause::ManifestSignature);
    // Signed by a root key itself: only where one root key is enough.
    if (roots.threshold > 1) return refuse(Verdict::Untrusted, Cause::RootSignedManifest);
  }
  try {
    result.freshness = manifest.ReadFreshness();
  } catch (const Failure&) {
    return refuse(Verdict::Untrusted, Cause::UnreadableFreshness);
  }
  const core::Freshness& freshness = *result.freshness;
  // The manifest belongs to this keys file and no other.
  if (freshness.keys_version.value_or(0) != keys_version) return refuse(Verdict::Untrusted, Cause::OtherKeysFile);
  if (keys_version < kept.keys_version) return refuse(Verdict::Outdated, Cause::OlderKeysFile);
  if (keys_version == kept.keys_version && freshness.sequence < kept.sequence)
    return refuse(Verdict::Outdated, Cause::OlderSequence);
  if (now > freshness.expires + kClockTolerance) return refuse(Verdict::Expired, Cause::ManifestExpired);
  if (keys_version != 0 && now > keys_expires + kClockTolerance) return refuse(Verdict::Expired, Cause::KeysFileExpired);
  result.verdict = Verdict::Trusted;
  result.cause = Cause::None;
  result.accepted = {freshness.sequence, keys_version};
  return result;
}

unsigned CountRootSignatures(std::string_view bytes, std::string_view signatures,
                             const std::vector<std::string>& roots) {
  return RootsThatSigned(qlx::Sha256Of(Bytes(bytes)), signatures, ReadKeys(roots));
}

KeptTrust ReadKeptTrust(const std::string& path) {
  KeptTrust kept;
  kept.sequence = qlx::ParseCount(core::ReadIni(path, "Confianca", "Sequencia")).value_or(0);
  kept.keys_version = qlx::ParseCount(core::ReadIni(path, "Confianca", "Chaves")).value_or(0);
  return kept;
}

void RecordKeptTrust(const std::string& path, const KeptTrust& before, const KeptTrust& trust) {
  std::vector<std::pair<std::string, std::string>> changed;
  if (trust.sequence != before.sequence) changed.emplace_back("Sequencia", std::to_string(trust.sequence));
  if (trust.keys_version != before.keys_version) changed.emplace_back("Chaves", std::to_string(trust.keys_version));
  if (!changed.empty()) core::WriteIni(path, "Confianca", changed);
}

void CheckSizeAndDigest(std::uint64_t size, const Sha256& digest, const ArchiveExpectation& expected) {
  if (size != expected.size)
    Raise(ErrorKind::Verification, "archive size " + std::to_string(size) + " where the manifest states " +
                                       std::to_string(expected.size));
  if (digest != expected.sha256) Raise(ErrorKind::Verification, "archive SHA-256 does not match the manifest");
}

void CheckArchive(const std::string& path, const ArchiveExpectation& expected,
                  const std::function<void()>& between_blocks) {
  std::uint64_t size = 0;
  const Sha256 digest = qlx::Sha256OfFile(path, &size, between_blocks);
  CheckSizeAndDigest(size, digest, expected);
}

}  // namespace qlx::trust

namespace qlx::core {

ArchiveCheck::ArchiveCheck(std::optional<ArchiveExpectation> expected) : expected_(expected) {
  if (expected_) hash_ = std::make_unique<qlx::BackgroundSha256>();
}

ArchiveCheck::~ArchiveCheck() = default;

void ArchiveCheck::Add(std::span<const std::uint8_t> bytes) {
  if (hash_) hash_->Add(bytes);
}

void ArchiveCheck::Take(std::vector<std::uint8_t>&& block) {
  if (hash_) hash_->Add(std::move(block));
}

void ArchiveCheck::Check(qlx::Runtime& runtime, const std::string& path) {
  if (!hash_) return;
  try {
    const std::uint64_t size = hash_->size();
    // The worker may still hold a few MiB: the window goes on answering meanwhile.
    const qlx::Sha256Digest digest = hash_->Finish();
    qlx::trust::CheckSizeAndDigest(size, digest, *expected_);
  } catch (const qlx::Failure&) {
    try {
      if (runtime.FindPlainFile(path)) runtime.DeleteFile(path);
    } catch (const qlx::Failure&) {
    }
    throw;
  }
}

}  // namespace qlx::core
