// Hashing a file, whole or a range of its bytes, read through the one file
// reader (platform/file_read.h) in blocks of kHashReadBlock, with a turn for
// the caller after every MiB (the window's pump: a partial archive may be
// gigabytes long). Two ways to run it: on the calling thread with a turn of
// the caller's choosing (Sha256OfFile, HashFileRange), and on a worker thread
// while the GUI thread goes on (BackgroundRangeHash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/crypto.h"
#include "platform/pumping_worker.h"

namespace qlx {

// Bytes per read, and reads between two turns of the caller: every MiB.
inline constexpr std::size_t kHashReadBlock = 64 * 1024;
inline constexpr std::size_t kHashBlocksPerTurn = 16;

using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// SHA-256 of the whole file; its size in `*size_out` when given.
// `every_mib`, when given, runs after every kHashBlocksPerTurn full reads.
// Raises FileNotFound or PathFileAccess when the file cannot be read.
Sha256Digest Sha256OfFile(const std::string& path, std::uint64_t* size_out = nullptr,
                          const std::function<void()>& every_mib = {});

// Hands bytes [from, to) of the file to `take` in order, in reads of
// kHashReadBlock (the last may be shorter); `every_mib`, when given, runs
// after every kHashBlocksPerTurn reads. Raises FileNotFound or PathFileAccess
// when the file cannot be read, PathFileAccess also when it ends before `to`.
void HashFileRange(const std::string& path, std::uint64_t from, std::uint64_t to, const ByteSink& take,
                   const std::function<void()>& every_mib = {});
// The same into a hasher.
void HashFileRange(const std::string& path, std::uint64_t from, std::uint64_t to, Sha256Hasher& into,
                   const std::function<void()>& every_mib = {});

// HashFileRange on a PumpingWorker: made, it starts reading at once on a
// thread of its own and the GUI thread goes on (the kept part of a partial
// archive is hashed while the rest downloads). `take` runs on that thread and
// is its own until Finish has returned or the object is gone. Finish waits,
// pumping window messages, and raises what the reading raised; going away
// stops the reading between two blocks and waits for its thread (before a
// caller deletes the file). Made and finished on the GUI thread.
class BackgroundRangeHash {
 public:
  BackgroundRangeHash(std::string path, std::uint64_t from, std::uint64_t to, ByteSink take);
  ~BackgroundRangeHash();
  BackgroundRangeHash(const BackgroundRangeHash&) = delete;
  BackgroundRangeHash& operator=(const BackgroundRangeHash&) = delete;

  void Finish();

 private:
  PumpingWorker worker_;
};

}  // namespace qlx
