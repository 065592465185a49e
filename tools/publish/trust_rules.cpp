/*
 * Works out what a publish may write and sign so that launchers accept it, and turns a refused
 * snapshot into one problem line. LaunchersRoots settles the root keys and threshold first. That
 * result feeds CheckKeysFileBeforeSigning, which counts root signatures against the threshold, and
 * RefusalProblem, which quotes the threshold in its lines. PublishSequence reads the folder's
 * previous manifest to choose the next sequence, and refuses a keys file older than the one that
 * manifest names. Each check that fails raises through Raise with a message naming the file and,
 * where there is one, the tool step that gets past it.
 */
#include "tools/publish/trust_rules.h"

#include <algorithm>

#include "core/update_key.h"
#include "platform/crypto.h"
#include "platform/failure.h"
#include "platform/file_read.h"
#include "platform/numbers.h"
#include "platform/paths.h"

namespace qlx::publish {

namespace {

// Appended to the RefusalProblem lines for causes that stop launchers at the server-error message;
// the two expiry causes leave it off.
constexpr const char* kServerError = "launchers end with the server-error message";
// Compared as seconds (times 86400) with the time left before the keys file expires.
constexpr std::int64_t kWarnDays = 30;

std::string Count(std::uint64_t n) { return std::to_string(n); }

// "the launchers' key" or "the launchers' root keys (threshold T of N)".
std::string RootsText(const trust::RootKeys& roots) {
  // When the roots come from LaunchersRoots, one key forces threshold 1, so the threshold is left
  // out of the text.
  if (roots.keys.size() == 1) return "the launchers' key";
  return "the launchers' root keys (threshold " + Count(roots.threshold) + " of " + Count(roots.keys.size()) + ")";
}

std::string KeysFileText(const std::optional<core::KeysFile>& keys) {
  // Only the file name when the keys file could not be parsed (nullopt); otherwise the name
  // followed by " (version N)".
  return std::string(core::kKeysFileName) + (keys ? " (version " + Count(keys->version) + ")" : "");
}

// The way out appended to refusals that only a newer, root-signed keys file cures.
constexpr const char* kNewKeysFile =
    "make a new keys file (qlx-keys make), have the roots sign it (qlx-keys sign, qlx-keys combine) and publish again";

}  // namespace

// Texts come back in the order of `paths`, so index i lines up with the i-th root name; a read
// failure propagates.
std::vector<std::string> ReadKeyFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> texts;
  for (const std::string& path : paths) texts.push_back(ReadWholeFile(path));
  return texts;
}

trust::RootKeys LaunchersRoots(const std::vector<std::string>& root_pems, const std::vector<std::string>& root_names,
                               std::optional<std::uint64_t> threshold) {
  trust::RootKeys roots;
  // Copied because it is replaced or padded below.
  std::vector<std::string> names = root_names;
  // With no roots given, any `root_names` are discarded and every built-in key gets the same
  // generic name.
  if (root_pems.empty()) {
    roots.keys.push_back(build::kUpdatePublicKey);
    for (const std::string& more : build::MoreRootKeys()) roots.keys.push_back(more);
    names.assign(roots.keys.size(), "a root key built into this program");
    // The built-in threshold applies only when the caller gave none; an explicit one still wins.
    if (!threshold) threshold = build::kRootThreshold;
  } else {
    roots.keys = root_pems;
  }
  // Pads (or truncates) the names so that names[i] exists for each key, for the messages below.
  names.resize(roots.keys.size(), "a root key");
  // A single root needs no threshold: 1 is the only value the range check below allows.
  if (!threshold && roots.keys.size() == 1) threshold = 1;
  if (!threshold)
    Raise(ErrorKind::InvalidProcedureCall, Count(roots.keys.size()) +
                                               " root keys and no --threshold: give the number of roots the "
                                               "launchers need (their QLX_ROOT_THRESHOLD)");
  // 0 would accept a keys file with no root signatures, and more than the key count could never be
  // met.
  if (*threshold == 0 || *threshold > roots.keys.size())
    Raise(ErrorKind::InvalidProcedureCall, "--threshold " + Count(*threshold) + ": 1 to the number of root keys (" +
                                               Count(roots.keys.size()) + ")");
  roots.threshold = static_cast<unsigned>(*threshold);
  std::vector<P256PublicKey> read;
  // Each key is compared by its curve point with every earlier one, so the same key written as two
  // different PEM texts is caught. For example, with keys A, B and A' (A re-encoded), i = 2
  // matches j = 0.
  for (std::size_t i = 0; i < roots.keys.size(); ++i) {
    if (!IsP256PublicKey(roots.keys[i]))
      Raise(ErrorKind::InvalidProcedureCall, names[i] + ": not a P-256 public key (PEM)");
    read.emplace_back(roots.keys[i]);
    // read.back() is key i, so j stops before it and only earlier keys are compared.
    for (std::size_t j = 0; j + 1 < read.size(); ++j)
      if (read[j].Point() == read.back().Point())
        Raise(ErrorKind::InvalidProcedureCall, names[i] + " is the same root key as " + names[j] +
                                                   " (however its text is written): each root counts once");
  }
  return roots;
}

std::uint64_t PublishSequence(const std::optional<core::Manifest>& before, const std::string& manifest_path,
                              std::optional<std::uint64_t> keys_version, std::optional<std::uint64_t> given) {
  // No keys file counts as version 0, which can never be newer than a version that a previous
  // manifest names.
  const std::uint64_t keys = keys_version.value_or(0);
  std::uint64_t before_keys = 0;
  std::optional<std::uint64_t> before_sequence;
  bool before_readable = true;
  if (before) {
    // An absent or unreadable "Chaves" counts as 0.
    before_keys = ParseCount(before->Value("Arquivos", "Chaves")).value_or(0);
    const std::string text = before->Value("Arquivos", "Sequencia");
    // An absent "Sequencia" leaves before_readable true with no previous value, so the next
    // sequence is 1. A present one that ParseCount refuses marks the previous manifest unreadable.
    if (!text.empty()) {
      before_sequence = ParseCount(text);
      before_readable = before_sequence.has_value();
    }
  }
  // An older keys file is refused whatever sequence is given.
  if (keys < before_keys)
    Raise(ErrorKind::InvalidProcedureCall,
          "the folder's keys file is version " + Count(keys) + " (0: none) but " + manifest_path + " names version " +
              Count(before_keys) + ": players who took it refuse the lists of an older keys file. Publish with a "
              "keys file of version " + Count(before_keys) + " or newer");
  // Always raises; it is used where the sequence would pass the highest value launchers read.
  auto above_ceiling = [&](const std::string& sequence) {
    Raise(ErrorKind::InvalidProcedureCall,
          "sequence " + sequence + " is above " + Count(kMaxCount) +
              ", the highest launchers read: they would refuse the list. The sequence counts the lists of one keys "
              "file and starts again under a newer one: " + kNewKeysFile);
  };
  // A given sequence is checked against the ceiling first, even when the count is about to
  // restart.
  if (given && *given > kMaxCount) above_ceiling(Count(*given));
  // Under a newer keys file (or the folder's first manifest) the count starts again.
  if (!before || keys > before_keys) return given.value_or(1);
  // Under the same keys file with an unreadable previous sequence there is nothing to rise above,
  // so any given value is taken, but one must be given.
  if (!before_readable) {
    if (!given)
      Raise(ErrorKind::BadManifest, manifest_path + ": \"Sequencia\" " + before->Value("Arquivos", "Sequencia") +
                                        " is none launchers read; give --sequence, or " + kNewKeysFile);
    return *given;
  }
  const std::uint64_t previous = before_sequence.value_or(0);
  if (!given) {
    // previous + 1 would pass kMaxCount, so only a newer keys file helps.
    if (previous >= kMaxCount) above_ceiling("9223372036854775808 (one more than the folder's manifest's)");
    // For example, a previous sequence of 40 gives 41.
    return previous + 1;
  }
  // Equal is refused too: given 40 against a previous 40 raises.
  if (*given <= previous)
    Raise(ErrorKind::InvalidProcedureCall,
          "sequence " + Count(*given) + " is not above the folder's manifest's (" + Count(previous) +
              "): players would refuse it as an old list");
  return *given;
}

std::uint64_t CheckKeysFileBeforeSigning(const std::string& folder, const std::string& keys_bytes,
                                         const std::string& signer_pem, const trust::RootKeys& roots, std::int64_t now,
                                         std::vector<std::string>& warnings) {
  // Used only in messages; the bytes themselves come from the caller.
  const std::string keys_path = InFolder(folder, core::kKeysFileName);
  core::KeysFile keys;
  // Any parse Failure becomes BadManifest, carrying the parser's text.
  try {
    keys = core::ParseKeysFile(keys_bytes);
  } catch (const Failure& failure) {
    Raise(ErrorKind::BadManifest, keys_path + ": not a keys file launchers read (" + failure.what() + "): " +
                                      kNewKeysFile);
  }
  const std::string named = keys_path + " (version " + Count(keys.version) + ")";
  const P256PublicKey signer(signer_pem);
  // Matched by point, as in LaunchersRoots, so a differently written PEM of the signer still
  // matches. Entries that are not P-256 keys are skipped rather than fatal.
  const bool names_signer = std::any_of(keys.signing_keys.begin(), keys.signing_keys.end(), [&](const std::string& key) {
    return IsP256PublicKey(key) && P256PublicKey(key).Point() == signer.Point();
  });
  if (!names_signer)
    Raise(ErrorKind::Verification, "the signing key is not one that " + keys_path +
                                       " names: launchers would refuse the manifest. Sign with a named key, or "
                                       "make a new keys file naming this one (qlx-keys make)");
  const std::string signatures_path = InFolder(folder, core::kKeysSignatureFileName);
  std::string signatures;
  try {
    // Reads at most one byte more than kMaxRootSignatures signatures. A missing or unreadable file
    // is swallowed and leaves `signatures` empty, so the count comes out below a threshold of 1 or
    // more.
    signatures = ReadWholeFile(signatures_path, core::kMaxRootSignatures * core::kSignatureSize + 1);
  } catch (const Failure&) {
  }
  const unsigned signed_by = trust::CountRootSignatures(keys_bytes, signatures, roots.keys);
  if (signed_by < roots.threshold)
    Raise(ErrorKind::Verification,
          signatures_path + ": " + named + " is signed by " + Count(signed_by) + " of " + RootsText(roots) +
              " where launchers need " + Count(roots.threshold) +
              ": they would refuse every manifest signed against it. Have the roots sign it (qlx-keys sign) and "
              "combine their signatures (qlx-keys combine)");
  // The checks run in order (signer named, root signatures, expiry), and each raise stops the
  // later ones.
  if (now > keys.expires)
    Raise(ErrorKind::Verification, named + " expired on " + core::UtcTimeText(keys.expires) +
                                       ": launchers refuse every list signed against it as expired. " + kNewKeysFile);
  // Runs only when now is not past expiry, so the difference is not negative and the cast keeps
  // it. Division truncates: 12.5 days left prints "12 day(s)", and under one day prints 0.
  if (keys.expires - now < kWarnDays * 86400)
    warnings.push_back("warning: " + named + " expires on " + core::UtcTimeText(keys.expires) + ", in " +
                       Count(static_cast<std::uint64_t>((keys.expires - now) / 86400)) +
                       " day(s); after that launchers refuse every list signed against it: make the next keys file "
                       "(qlx-keys make) and have the roots sign it before then");
  return keys.version;
}

Problem RefusalProblem(const trust::TrustResult& result, const trust::Snapshot& snapshot, const trust::RootKeys& roots,
                       const std::optional<std::string>& expected_manifest,
                       const std::optional<std::string>& expected_signature) {
  const std::string manifest_name = core::kManifestFileName, signature_name = core::kSignatureFileName;
  const std::string keys_name = core::kKeysFileName, keys_signature_name = core::kKeysSignatureFileName;
  const core::Manifest* manifest = snapshot.manifest;
  // Each result names one file; the second and fourth fields are fixed as "" and false.
  auto line = [](const std::string& file, const std::string& what) { return Problem{file, "", what, false}; };
  switch (result.cause) {
    case trust::Cause::ManifestSignature: {
      // A cache between the folder and players may serve a manifest and a
      // signature of different publishes: the folder's own pair tells.
      if (manifest != nullptr && expected_manifest && expected_signature) {
        // Only a served pair that differs from the folder's pair in exactly one file is blamed on
        // a cache; if both match or both differ, the general message below applies.
        const bool same_manifest = manifest->bytes() == *expected_manifest;
        const bool same_signature = snapshot.manifest_signature == *expected_signature;
        if (same_manifest && !same_signature)
          return line(signature_name,
                      "not the signature published with this manifest: the manifest served is the published one, "
                      "its signature another publish's (a cache or mirror keeps an older copy of " + signature_name +
                          "; purge it): " + kServerError);
        if (!same_manifest && same_signature)
          return line(manifest_name,
                      "not the manifest published, while its signature is: a cache serves another copy of " +
                          manifest_name + " with the published signature (a cache that keeps a copy per "
                          "compression, as Apache's mod_cache does over mod_deflate, serves players an older "
                          "manifest; purge it, or serve " + manifest_name + " uncompressed): " + kServerError);
      }
      // With a parsed keys file in the result the signing keys are blamed; without one, the roots
      // are blamed.
      return line(signature_name, "Verification failed: the manifest signature does not match with " +
                                      (result.keys ? "any signing key that " + KeysFileText(result.keys) + " names"
                                                   : RootsText(roots)) +
                                      ": " + kServerError);
    }
    case trust::Cause::RootSignedManifest:
      return line(signature_name, "signed by a root key itself, but launchers that need " + Count(roots.threshold) +
                                      " roots take only manifests signed by a key of a keys file the roots signed "
                                      "(qlx-keys): " + kServerError);
    case trust::Cause::UnreadableFreshness: {
      // With no manifest the empty text fails IsDecimalDigits and falls to the general message.
      const std::string sequence = manifest != nullptr ? manifest->Value("Arquivos", "Sequencia") : "";
      // All digits, yet ParseCount refuses it: this branch reports it as above kMaxCount.
      if (IsDecimalDigits(sequence) && !ParseCount(sequence))
        return line(manifest_name, "its signature holds, but \"Sequencia\" " + sequence + " is above " +
                                       Count(kMaxCount) + ", the highest launchers read: " + kServerError +
                                       ". Publish again under a newer keys file (its sequence starts again)");
      return line(manifest_name, "its signature holds, but its \"Sequencia\", \"Validade\" or \"Chaves\" is not one "
                                 "launchers read: " + std::string(kServerError));
    }
    case trust::Cause::KeysFileMissing:
      return line(keys_name, "the manifest names a keys file and there is none: " + std::string(kServerError));
    case trust::Cause::KeysFileSignatures: {
      // A keys file that does not parse is swallowed, so KeysFileText prints just the file name.
      std::optional<core::KeysFile> keys;
      try {
        if (snapshot.keys_file) keys = core::ParseKeysFile(*snapshot.keys_file);
      } catch (const Failure&) {
      }
      const unsigned signed_by =
          snapshot.keys_file ? trust::CountRootSignatures(*snapshot.keys_file, snapshot.keys_signatures, roots.keys) : 0;
      return line(keys_signature_name, KeysFileText(keys) + " is signed by " + Count(signed_by) + " of " +
                                           RootsText(roots) + " where launchers need " + Count(roots.threshold) +
                                           " (a keys file made but not signed by the roots?): " + kServerError);
    }
    case trust::Cause::UnreadableKeysFile:
      return line(keys_name, "the roots signed it, but it is not a keys file launchers read: " +
                                 std::string(kServerError));
    case trust::Cause::OtherKeysFile:
      return line(manifest_name, "names keys file version " +
                                     Count(result.freshness ? result.freshness->keys_version.value_or(0) : 0) +
                                     " but " + KeysFileText(result.keys) + " is served: " + kServerError);
    case trust::Cause::ManifestExpired:
      return line(manifest_name, "past its expiry (" +
                                     core::UtcTimeText(result.freshness ? result.freshness->expires : 0) +
                                     "): launchers refuse it as an expired list");
    case trust::Cause::KeysFileExpired:
      return line(keys_name, "version " + Count(result.keys ? result.keys->version : 0) + ": past its expiry (" +
                                 core::UtcTimeText(result.keys ? result.keys->expires : 0) +
                                 "): launchers refuse every list signed against it as an expired list; " +
                                 kNewKeysFile);
    // Every cause not listed above, including ones added later to the enum, gets this line.
    default:
      return line(signature_name, "Verification failed: no manifest with a signature of " +
                                      Count(core::kSignatureSize) + " bytes: " + kServerError);
  }
}

}  // namespace qlx::publish
