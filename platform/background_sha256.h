// SHA-256 of bytes that arrive in pieces (an archive while it downloads),
// computed on a PumpingWorker so the GUI thread pays at most one copy per
// piece. Add(span) copies the bytes into blocks of kBlockSize and hands each
// full block to the worker; Add(vector&&) hands a block the caller gives up
// as it stands, with no copy (a block being filled by earlier copies goes
// first, so the order of the bytes is kept however the two are mixed). Finish
// hands over the rest and waits for the digest, pumping window messages.
//
// At most kBlocksInFlight * kBlockSize bytes (4 MiB) wait for the worker, so
// memory stays bounded while a worker that gets little CPU (a busy machine)
// does not hold the download up at once; beyond that Add waits for the worker,
// which takes at most the hash of one block. (A single owned block larger than
// that waits until the worker holds nothing.)
//
// Made and finished on the GUI thread (Finish pumps through qlx::Services());
// Add may be called from one other thread meanwhile (the reader of a kept
// partial), never from two at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/crypto.h"
#include "platform/pumping_worker.h"

namespace qlx {

class BackgroundSha256 {
 public:
  static constexpr std::size_t kBlockSize = 256 * 1024;
  static constexpr std::size_t kBlocksInFlight = 16;

  // Raises a Verification failure when the hash cannot start.
  BackgroundSha256();
  // Stops the worker, also when Finish was never called (a failed download):
  // blocks still waiting are dropped.
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  void Add(std::span<const std::uint8_t> bytes);
  void Add(std::vector<std::uint8_t>&& block);
  // Bytes added so far.
  std::uint64_t size() const { return size_; }
  // The digest of everything added. Once (again raises InvalidProcedureCall).
  // A failure of the hash on the worker is raised here; so is what a pump
  // raises while Finish waits.
  Sha256Digest Finish();

 private:
  struct Queue;
  void Hand(std::vector<std::uint8_t> block);
  void Work();

  std::unique_ptr<Queue> queue_;
  std::vector<std::uint8_t> filling_;  // copied bytes not yet a full block
  std::uint64_t size_ = 0;
  bool finished_ = false;
  Sha256Hasher hasher_;  // the worker's until it has ended
  Sha256Digest digest_{};
  PumpingWorker worker_;  // last: it goes first, while what its work uses is still there
};

}  // namespace qlx
