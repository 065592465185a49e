#include "core/update_trust.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <limits>
#include <memory>
#include <optional>

#include "platform/crypto.h"
#include "platform/failure.h"
#include "platform/file_read.h"
#include "platform/runtime.h"

namespace qlx::trust {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;  // bytes per read when hashing a file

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

Sha256 Sha256OfFile(const std::string& path, std::uint64_t* size_out, const std::function<void()>& between_blocks) {
  qlx::Sha256Hasher hash;
  std::uint64_t size = 0;
  std::size_t blocks = 0;
  ReadFileInBlocks(path, kReadBlock, [&](std::span<const std::uint8_t> bytes) {
    hash.Update(bytes);
    size += bytes.size();
    if (bytes.size() == kReadBlock && ++blocks % kBlocksPerCallback == 0 && between_blocks) between_blocks();
  });
  if (size_out) *size_out = size;
  return hash.Final();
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
  const Sha256 digest = Sha256OfFile(path, &size, between_blocks);
  CheckSizeAndDigest(size, digest, expected);
}

}  // namespace qlx::trust

namespace qlx::core {

struct BackgroundSha256::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<std::uint8_t>> waiting;  // full blocks for the worker, in order
  std::vector<std::vector<std::uint8_t>> spare;   // hashed blocks, kept for reuse
  std::size_t in_flight = 0;                      // blocks handed over and not yet hashed
  bool closing = false;                           // no more blocks will come
  bool done = false;                              // the worker has ended
  std::exception_ptr failure;
  qlx::Sha256Hasher hasher;  // used by the worker only, until done
  qlx::Sha256Digest digest{};
  std::thread worker;

  void Work() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !waiting.empty() || closing; });
      if (waiting.empty()) break;
      std::vector<std::uint8_t> block = std::move(waiting.front());
      waiting.pop_front();
      lock.unlock();
      try {
        if (!failure) hasher.Update(block);
      } catch (...) {
        failure = std::current_exception();  // read by Finish only once done is set
      }
      lock.lock();
      --in_flight;
      block.clear();
      spare.push_back(std::move(block));
      changed.notify_all();
    }
    try {
      if (!failure) digest = hasher.Final();
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    changed.notify_all();
  }
};

BackgroundSha256::BackgroundSha256() : shared_(std::make_unique<Shared>()) {
  filling_.reserve(kBlockSize);
  shared_->worker = std::thread([s = shared_.get()] { s->Work(); });
}

BackgroundSha256::~BackgroundSha256() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closing = true;
    shared_->waiting.clear();  // a failed download: nothing more is worth hashing
  }
  shared_->changed.notify_all();
  if (shared_->worker.joinable()) shared_->worker.join();
}

void BackgroundSha256::Hand(std::vector<std::uint8_t> block) {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [&] { return shared_->in_flight < kBlocksInFlight; });
  ++shared_->in_flight;
  shared_->waiting.push_back(std::move(block));
  if (!shared_->spare.empty()) {
    filling_ = std::move(shared_->spare.back());
    shared_->spare.pop_back();
  }
  lock.unlock();
  shared_->changed.notify_all();
}

void BackgroundSha256::Add(std::span<const std::uint8_t> bytes) {
  size_ += bytes.size();
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), kBlockSize - filling_.size());
    filling_.insert(filling_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (filling_.size() == kBlockSize) {
      std::vector<std::uint8_t> full;
      full.swap(filling_);
      Hand(std::move(full));
      if (filling_.capacity() < kBlockSize) filling_.reserve(kBlockSize);
    }
  }
}

qlx::Sha256Digest BackgroundSha256::Finish(const std::function<void()>& while_waiting) {
  if (!filling_.empty()) {
    std::vector<std::uint8_t> last;
    last.swap(filling_);
    Hand(std::move(last));
  }
  std::unique_lock lock(shared_->mutex);
  if (shared_->closing) qlx::Raise(qlx::ErrorKind::InvalidProcedureCall, "the hash was already finished");
  shared_->closing = true;
  shared_->changed.notify_all();
  const auto slice = std::chrono::milliseconds(kWaitSliceMs);
  while (!shared_->changed.wait_for(lock, slice, [&] { return shared_->done; })) {
    if (!while_waiting) continue;
    lock.unlock();
    while_waiting();
    lock.lock();
  }
  if (shared_->failure) std::rethrow_exception(shared_->failure);
  return shared_->digest;
}

ArchiveCheck::ArchiveCheck(std::optional<ArchiveExpectation> expected) : expected_(expected) {
  if (expected_) hash_ = std::make_unique<BackgroundSha256>();
}

ArchiveCheck::~ArchiveCheck() = default;

void ArchiveCheck::Add(std::span<const std::uint8_t> bytes) {
  if (hash_) hash_->Add(bytes);
}

void ArchiveCheck::Take(std::vector<std::uint8_t>&& block) {
  if (hash_) hash_->Add(block);
}

void ArchiveCheck::Check(qlx::Runtime& runtime, const std::string& path) {
  if (!hash_) return;
  try {
    const std::uint64_t size = hash_->size();
    // The worker may still hold a few MiB: the window goes on answering meanwhile.
    const qlx::Sha256Digest digest = hash_->Finish([&] { runtime.PumpMessages(); });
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
