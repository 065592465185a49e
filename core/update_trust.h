// Authenticated updates: what the launcher checks before it trusts what the
// update server publishes.
//
// The server publishes, beside the manifest Atualizar.txt, a detached signature
// Atualizar.txt.sig: ECDSA over the NIST P-256 curve with SHA-256, computed over
// the manifest's exact bytes, stored as the 64 raw bytes r || s (each 32 bytes,
// big-endian; the IEEE P1363 form that the Windows CNG verifier takes). The
// manifest keeps its INI form and only adds, beside each "Atualizacao"N, the
// archive's size ("Tamanho"N, decimal bytes) and SHA-256 ("SHA256_"N, 64 hex
// digits). A launcher built without a key reads none of this.
//
// The primitives (SHA-256, the ECDSA verification) are the platform's crypto
// seam (platform/crypto.h); the manifest's format is core/manifest.h. Nothing
// here keeps state: the update run holds the key and the manifest it read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest.h"
#include "platform/background_sha256.h"
#include "platform/crypto.h"
#include "platform/runtime.h"

namespace qlx::trust {

using core::kSignatureFileName;
using core::kSignatureSize;

using Sha256 = qlx::Sha256Digest;

using core::ArchiveExpectation;

using core::kKeysFileName;
using core::kKeysSignatureFileName;
// The player's clock may be this far behind or ahead (seconds).
inline constexpr std::int64_t kClockTolerance = 24 * 60 * 60;

// The keys that anchor trust, as the launcher is built with them.
struct RootKeys {
  std::vector<std::string> keys;  // PEM
  unsigned threshold = 1;         // 1..keys.size()
};

// What the launcher kept of the lists it took (0: none yet): the version of
// the keys file of the last list taken (0: a list a root key signed itself),
// and the highest sequence taken under that keys file. The sequence counts
// the lists of one keys file: a newer keys file, which only the roots can
// sign, starts it again, so a list at the top of the sequence (an operator's
// slip, or what a leaked signing key signed) pins no one for good.
struct KeptTrust {
  std::uint64_t sequence = 0;
  std::uint64_t keys_version = 0;
};

struct Snapshot {
  const core::Manifest* manifest = nullptr;
  std::string manifest_signature;
  std::optional<std::string> keys_file;
  std::string keys_signatures;
};

// Where a snapshot's files come from: the bytes of the file `name` of one
// update address or published folder, at most `limit` bytes. Raises when the
// file cannot be had (the address's failure, for a launcher).
using SnapshotSource = std::function<std::string(const std::string& name, std::size_t limit)>;

// Gathers one snapshot from `source`, as a launcher asks for its files and in
// that order: the manifest (read into `manifest`, which the snapshot points
// to), its signature, and only when the manifest names a keys file, the keys
// file and its signatures. Each is asked for with the launcher's limit (a
// signature with one byte more, which tells a longer file apart). With
// `signed_files` false (a build that checks nothing) only the manifest. A
// failure of the source passes on. The launcher's run and qlx-check both
// gather with this and judge with CheckSnapshot.
Snapshot GatherSnapshot(const SnapshotSource& source, core::Manifest& manifest, bool signed_files = true);

enum class Verdict {
  Trusted,    // every signature holds, nothing is older than what was kept, nothing expired
  Untrusted,  // a signature, a key or a value does not hold: not from the operator, or unusable
  Outdated,   // from the operator, but older than what this installation already accepted
  Expired,    // from the operator, but past its expiry (with kClockTolerance)
};

// Why a snapshot is not Trusted, for the operator's check (qlx-check names the
// cause and the file); the launcher tells the player by the verdict alone.
enum class Cause {
  None,                // Trusted
  NoManifest,          // no manifest, or no signature of the signature's length
  ManifestSignature,   // the signature is by no key that may sign this manifest
  RootSignedManifest,  // a root key signed it itself where the roots' threshold is above 1
  UnreadableFreshness, // signed as it must be, but Sequencia, Validade or Chaves is not one launchers read
  KeysFileMissing,     // the manifest names a keys file that is not there
  KeysFileSignatures,  // the keys file lacks valid signatures of the threshold of different roots
  UnreadableKeysFile,  // the roots signed it, but it is not a keys file launchers read
  OtherKeysFile,       // the manifest names another version than the keys file's
  OlderKeysFile,       // Outdated: the keys file (or a root's own list) is older than the one kept
  OlderSequence,       // Outdated: under the kept keys file, a lower sequence than kept
  ManifestExpired,     // Expired: the manifest
  KeysFileExpired,     // Expired: the keys file
};

struct TrustResult {
  Verdict verdict = Verdict::Untrusted;
  Cause cause = Cause::NoManifest;
  KeptTrust accepted;  // what to keep when Trusted
  // What the signatures showed, as far as they held (for the operator's check).
  std::optional<core::Freshness> freshness;
  std::optional<core::KeysFile> keys;
};

// The one check of a run's snapshot against the root keys, what was kept and
// the time `now` (UTC seconds). A signature is judged only against the exact
// bytes it came with; keys are told apart by their decoded point, never by
// their text, so one root written twice counts once; the keys file counts only
// with signatures of at least `roots.threshold` different root keys; the
// manifest's signer must be a root key (threshold 1, no keys file named) or a
// key of the keys file whose version the manifest names. Only what passes the
// signatures can be Outdated or Expired:
// - a keys file older than the kept one is Outdated; a list a root key signed
//   itself counts as keys file version 0;
// - under the kept keys file, a sequence below the kept one is Outdated; under
//   a newer keys file every sequence is new (the kept one starts again).
TrustResult CheckSnapshot(const Snapshot& snapshot, const RootKeys& roots, const KeptTrust& kept, std::int64_t now);

// How many different keys of `roots` (PEM; one key in two texts is one) made
// a valid signature of `bytes` among `signatures` (kSignatureSize bytes each,
// one after the other); 0 when `signatures` is not of that form or holds more
// than kMaxRootSignatures. CheckSnapshot counts the keys file's roots with
// this, and the operator's tools before they sign against a keys file.
unsigned CountRootSignatures(std::string_view bytes, std::string_view signatures,
                             const std::vector<std::string>& roots);

// Reads what the launcher kept (absent or unreadable values: 0), and records
// the values of `trust` that differ from `before`, in one atomic replacement
// of the file (other lines in it are kept). Recording raises as WriteIni does.
KeptTrust ReadKeptTrust(const std::string& path);
void RecordKeptTrust(const std::string& path, const KeptTrust& before, const KeptTrust& trust);

// Raises a Verification failure unless `size` and `digest` are what `expected`
// states. The one comparison of an archive against the manifest: CheckArchive
// and the run's ArchiveCheck both end in it.
void CheckSizeAndDigest(std::uint64_t size, const Sha256& digest, const ArchiveExpectation& expected);

// Raises a Verification failure unless the file at `path` has exactly the
// expected size and SHA-256. `between_blocks`, when given, runs after every MiB
// read (a caller on the GUI thread pumps window messages there, so a large
// archive does not freeze the window while it is hashed).
void CheckArchive(const std::string& path, const ArchiveExpectation& expected,
                  const std::function<void()>& between_blocks = {});

}  // namespace qlx::trust

namespace qlx::core {

// The check of one archive against what the signed manifest states, made
// while it downloads: every block written to the archive file goes to Take
// (or Add), so the archive is not read a second time. The hash itself runs on
// a thread of its own while the transfer goes on (qlx::BackgroundSha256), and
// blocks handed over by Take cost no copy. Without an expectation (an
// unsigned build) it does nothing.
class ArchiveCheck {
 public:
  explicit ArchiveCheck(std::optional<ArchiveExpectation> expected);
  ~ArchiveCheck();
  ArchiveCheck(const ArchiveCheck&) = delete;
  ArchiveCheck& operator=(const ArchiveCheck&) = delete;
  void Add(std::span<const std::uint8_t> bytes);
  void Take(std::vector<std::uint8_t>&& block);
  // Raises a Verification failure unless what was added has the expected
  // size and SHA-256; the archive at `path` is then deleted, so nothing
  // unverified stays in the program folder. Pumps window messages while the
  // worker finishes.
  void Check(qlx::Runtime& runtime, const std::string& path);

 private:
  std::optional<ArchiveExpectation> expected_;
  std::unique_ptr<qlx::BackgroundSha256> hash_;  // null in an unsigned build
};

}  // namespace qlx::core
