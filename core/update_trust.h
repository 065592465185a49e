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
// seam (platform/crypto.h). Nothing here pumps messages, touches the window or
// keeps state besides qlx::core::UpdatePublicKey and the digests of the run.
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

#include "platform/crypto.h"

namespace qlx::trust {

// Name of the signature file beside the manifest on the server.
inline constexpr const char* kSignatureFileName = "Atualizar.txt.sig";
// Local copy of the signature while the run checks it (program folder).
inline constexpr const char* kSignatureCopy = "tmpInfo.sig";
// Length of a signature file: r || s.
inline constexpr std::size_t kSignatureSize = qlx::kP256SignatureSize;

using Sha256 = qlx::Sha256Digest;

// Manifest keys (section "Arquivos") that the signed form adds for update n.
std::string SizeKey(unsigned n);    // "Tamanho" + n
std::string DigestKey(unsigned n);  // "SHA256_" + n

// What the signed manifest states about one archive.
struct ArchiveExpectation {
  std::uint64_t size = 0;  // bytes
  Sha256 sha256{};
};

// Raises a Verification failure unless the file `signature_path` holds a valid
// signature (qlx::VerifyP256Signature) over the exact bytes of the file
// `manifest_path` by the P-256 public key `public_key_pem`. A missing file, and
// a key that is not a P-256 public key, are failures too.
void CheckManifestSignature(const std::string& manifest_path, const std::string& signature_path,
                            std::string_view public_key_pem);

// The size and digest of update n as the manifest file `manifest_path` states
// them (read with the launcher's INI rules). Raises a BadManifest failure when
// either key is missing or malformed (size: decimal digits only, below 2^63;
// digest: exactly 64 hex digits, either case).
ArchiveExpectation ReadArchiveExpectation(const std::string& manifest_path, unsigned n);

// SHA-256 of a file's bytes, read in blocks (memory stays bounded). Raises
// FileNotFound or PathFileAccess when the file cannot be read.
Sha256 Sha256OfFile(const std::string& path, std::uint64_t* size_out = nullptr,
                    const std::function<void()>& between_blocks = {});

// Raises a Verification failure unless `size` and `digest` are what `expected`
// states. The one comparison of an archive against the manifest: CheckArchive
// and the run's ArchiveCheck both end in it.
void CheckSizeAndDigest(std::uint64_t size, const Sha256& digest, const ArchiveExpectation& expected);

// Raises a Verification failure unless the file at `path` has exactly the
// expected size and SHA-256. `between_blocks`, when given, runs after every
// kBlocksPerCallback blocks read (the run pumps window messages there, so a
// large archive does not freeze the window while it is hashed).
inline constexpr std::size_t kBlocksPerCallback = 16;  // of 64 KiB: every 1 MiB
void CheckArchive(const std::string& path, const ArchiveExpectation& expected,
                  const std::function<void()>& between_blocks = {});

// Lower-case hex of bytes; and a digest from exactly 64 hex digits (false on
// anything else).
std::string ToHex(std::span<const std::uint8_t> bytes);
bool ParseSha256Hex(std::string_view text, Sha256& out);

}  // namespace qlx::trust

namespace qlx::core {

// The update-signing public key (PEM). Starts as the build setting; empty in a
// build made with QLX_ALLOW_UNSIGNED_UPDATES, where the run speaks the unsigned
// protocol. Tests replace it with a key of their own.
extern std::string UpdatePublicKey;

// The update run's checks. With an empty UpdatePublicKey each of them does
// nothing (and fetches nothing): the run then speaks the unsigned protocol.
// Failures pass to the caller, which applies its own ending.

// Downloads UpdateBaseUrl + "Atualizar.txt.sig" into tmpInfo.sig. An answer
// longer than one byte past a signature is not stored (Verification).
void FetchManifestSignature();

// True when tmpInfo.sig holds a valid signature of tmpInfo.dat by
// UpdatePublicKey (always true without a key). Deletes tmpInfo.sig when present,
// whatever the outcome; raises nothing.
bool ManifestSignatureValid();

// Reads the size and SHA-256 of updates `from`..`to` from tmpInfo.dat (a signed
// manifest was verified before) and keeps them for ArchiveCheck. Raises
// BadManifest when one of them is missing or malformed.
void ReadArchiveDigests(unsigned from, unsigned to);

// The size that the verified manifest states for update `n`'s archive (read by
// ReadArchiveDigests); nullopt in an unsigned build.
std::optional<std::uint64_t> SignedArchiveSize(unsigned n);

// SHA-256 of bytes that arrive in pieces, computed on a worker thread: Add
// copies the bytes into blocks of kBlockSize and hands each full block to the
// worker; Finish hands over the rest and waits for the digest. At most
// kBlocksInFlight blocks (4 MiB) wait for the worker, so memory stays bounded
// while a worker that gets little CPU (a busy machine) does not hold the
// download up at once; beyond that Add waits for the worker, which takes at
// most the hash of one block. Used from one thread (the GUI thread); the
// worker only hashes. std::thread, std::mutex and std::condition_variable
// only: they work in the Windows build (MinGW posix threads) and under Wine.
class BackgroundSha256 {
 public:
  static constexpr std::size_t kBlockSize = 256 * 1024;
  static constexpr std::size_t kBlocksInFlight = 16;

  // Raises a Verification failure when the hash cannot start.
  BackgroundSha256();
  // Stops the worker, also when Finish was never called (a failed download).
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  void Add(std::span<const std::uint8_t> bytes);
  std::uint64_t size() const { return size_; }
  // The digest of everything added. Once. A failure of the hash on the worker
  // is raised here. While it waits for the worker, `while_waiting` (when
  // given) runs every kWaitSliceMs (the run pumps window messages there).
  static constexpr int kWaitSliceMs = 8;
  qlx::Sha256Digest Finish(const std::function<void()>& while_waiting = {});

 private:
  struct Shared;
  void Hand(std::vector<std::uint8_t> block);
  std::unique_ptr<Shared> shared_;
  std::vector<std::uint8_t> filling_;
  std::uint64_t size_ = 0;
};

// The check of update `n`'s archive, made while it downloads: every portion
// written to the archive file goes to Add (the download's observer), so the
// archive is not read a second time. The hash itself runs on a thread of its
// own while the transfer goes on (BackgroundSha256), so the check costs the
// download one copy of each portion. Does nothing in an unsigned build.
class ArchiveCheck {
 public:
  explicit ArchiveCheck(unsigned n);
  ~ArchiveCheck();
  ArchiveCheck(const ArchiveCheck&) = delete;
  ArchiveCheck& operator=(const ArchiveCheck&) = delete;
  void Add(std::span<const std::uint8_t> bytes);
  // Raises a Verification failure unless what was added has the size and
  // SHA-256 that the signed manifest states; the archive at `path` is then
  // deleted, so nothing unverified stays in the program folder.
  void Check(const std::string& path);

 private:
  unsigned n_;
  std::unique_ptr<BackgroundSha256> hash_;  // null in an unsigned build
};

}  // namespace qlx::core
