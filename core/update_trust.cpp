#include "core/update_trust.h"

#include <memory>
#include <optional>
#include <utility>

#include "platform/crypto.h"
#include "platform/failure.h"
#include "platform/file_hash.h"
#include "platform/file_read.h"
#include "platform/runtime.h"

namespace qlx::trust {

namespace {

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

void CheckManifestSignature(const core::Manifest& manifest, const std::string& signature_path,
                            std::string_view public_key_pem) {
  std::string signature;
  try {
    // One byte more than a signature is enough to tell that a file is none.
    signature = ReadWholeFile(signature_path, kSignatureSize + 1);
  } catch (const Failure&) {
    Raise(ErrorKind::Verification, "manifest signature missing");
  }
  if (manifest.bytes().empty()) Raise(ErrorKind::Verification, "manifest missing");
  if (!qlx::VerifyP256Signature(manifest.data(), Bytes(signature), public_key_pem))
    Raise(ErrorKind::Verification, "the manifest signature does not match");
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
