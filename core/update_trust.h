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
// Local copy of the signature while the run checks it (program folder).
inline constexpr const char* kSignatureCopy = "tmpInfo.sig";

using Sha256 = qlx::Sha256Digest;

using core::ArchiveExpectation;

// Raises a Verification failure unless the file `signature_path` holds a valid
// signature (qlx::VerifyP256Signature) over the manifest's exact bytes by the
// P-256 public key `public_key_pem`. A missing file, and a key that is not a
// P-256 public key, are failures too.
void CheckManifestSignature(const core::Manifest& manifest, const std::string& signature_path,
                            std::string_view public_key_pem);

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
