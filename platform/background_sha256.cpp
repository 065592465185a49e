#include "platform/background_sha256.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/failure.h"

namespace qlx {

namespace {
constexpr std::size_t kBytesInFlight = BackgroundSha256::kBlocksInFlight * BackgroundSha256::kBlockSize;
}  // namespace

struct BackgroundSha256::Queue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<std::uint8_t>> waiting;  // blocks for the worker, in order
  std::vector<std::vector<std::uint8_t>> spare;   // hashed full-size blocks, kept for reuse
  std::size_t in_flight = 0;                      // bytes handed over and not yet hashed
  bool closing = false;                           // no more blocks will come
};

BackgroundSha256::BackgroundSha256() : queue_(std::make_unique<Queue>()) {
  filling_.reserve(kBlockSize);
  worker_.Start([this] { Work(); });
}

BackgroundSha256::~BackgroundSha256() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closing = true;
    queue_->waiting.clear();  // a failed download: nothing more is worth hashing
  }
  queue_->changed.notify_all();
  // worker_ goes next: it waits for the block in hand.
}

void BackgroundSha256::Work() {
  Queue& q = *queue_;
  std::exception_ptr failure;
  std::unique_lock lock(q.mutex);
  for (;;) {
    q.changed.wait(lock, [&] { return !q.waiting.empty() || q.closing; });
    if (q.waiting.empty() || worker_.Stopping()) break;
    std::vector<std::uint8_t> block = std::move(q.waiting.front());
    q.waiting.pop_front();
    lock.unlock();
    // After a failure the blocks are still taken, so Add never waits for ever.
    try {
      if (!failure) hasher_.Update(block);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    q.in_flight -= block.size();
    if (block.capacity() >= kBlockSize && q.spare.size() < kBlocksInFlight) {
      block.clear();
      q.spare.push_back(std::move(block));
    }
    q.changed.notify_all();
  }
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
  if (!worker_.Stopping()) digest_ = hasher_.Final();
}

void BackgroundSha256::Hand(std::vector<std::uint8_t> block) {
  Queue& q = *queue_;
  std::unique_lock lock(q.mutex);
  q.changed.wait(lock, [&] { return q.in_flight == 0 || q.in_flight + block.size() <= kBytesInFlight; });
  q.in_flight += block.size();
  q.waiting.push_back(std::move(block));
  if (filling_.capacity() < kBlockSize && !q.spare.empty()) {
    filling_ = std::move(q.spare.back());
    q.spare.pop_back();
  }
  lock.unlock();
  q.changed.notify_all();
}

void BackgroundSha256::Add(std::span<const std::uint8_t> bytes) {
  size_ += bytes.size();
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), kBlockSize - filling_.size());
    filling_.insert(filling_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (filling_.size() == kBlockSize) {
      Hand(std::exchange(filling_, {}));
      if (filling_.capacity() < kBlockSize) filling_.reserve(kBlockSize);
    }
  }
}

void BackgroundSha256::Add(std::vector<std::uint8_t>&& block) {
  if (block.empty()) return;
  size_ += block.size();
  // Bytes copied before this block are hashed before it.
  if (!filling_.empty()) Hand(std::exchange(filling_, {}));
  Hand(std::move(block));
  if (filling_.capacity() < kBlockSize) filling_.reserve(kBlockSize);
}

Sha256Digest BackgroundSha256::Finish() {
  if (finished_) Raise(ErrorKind::InvalidProcedureCall, "the hash was already finished");
  finished_ = true;
  if (!filling_.empty()) Hand(std::exchange(filling_, {}));
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closing = true;
  }
  queue_->changed.notify_all();
  worker_.Finish();  // pumps while the worker hashes its last blocks
  return digest_;
}

}  // namespace qlx
