/*
 * Feeds the block reader of file_read.h into a SHA-256 hasher or a caller's sink, counting reads
 * so the caller gets a turn every kHashBlocksPerTurn blocks. The background form runs the same
 * range read on a PumpingWorker thread.
 */
#include "platform/file_hash.h"

#include <utility>

#include "platform/file_read.h"
#include "platform/runtime.h"

namespace qlx {

Sha256Digest Sha256OfFile(const std::string& path, std::uint64_t* size_out, const std::function<void()>& every_mib) {
  Sha256Hasher hash;
  std::uint64_t size = 0;
  std::size_t blocks = 0;
  ReadFileInBlocks(path, kHashReadBlock, [&](std::span<const std::uint8_t> bytes) {
    hash.Update(bytes);
    size += bytes.size();
    // Only full 64 KiB reads advance the count, so the 16th full read (1 MiB) gives a turn and a
    // short final read never does.
    if (bytes.size() == kHashReadBlock && ++blocks % kHashBlocksPerTurn == 0 && every_mib) every_mib();
  });
  if (size_out != nullptr) *size_out = size;
  return hash.Final();
}

void HashFileRange(const std::string& path, std::uint64_t from, std::uint64_t to, const ByteSink& take,
                   const std::function<void()>& every_mib) {
  std::size_t blocks = 0;
  ReadFileRange(path, from, to, kHashReadBlock, [&](std::span<const std::uint8_t> bytes) {
    take(bytes);
    if (++blocks % kHashBlocksPerTurn == 0 && every_mib) every_mib();
  });
}

void HashFileRange(const std::string& path, std::uint64_t from, std::uint64_t to, Sha256Hasher& into,
                   const std::function<void()>& every_mib) {
  HashFileRange(path, from, to, [&](std::span<const std::uint8_t> bytes) { into.Update(bytes); }, every_mib);
}

BackgroundRangeHash::BackgroundRangeHash(std::string path, std::uint64_t from, std::uint64_t to, ByteSink take) {
  worker_.Start([this, path = std::move(path), from, to, take = std::move(take)] {
    HashFileRange(path, from, to, [&](std::span<const std::uint8_t> bytes) {
      // StopPoint comes before each block reaches take, so a stop lands between two blocks and
      // never inside a call to take.
      worker_.StopPoint();
      take(bytes);
    });
  });
}

BackgroundRangeHash::~BackgroundRangeHash() = default;

void BackgroundRangeHash::Finish() { worker_.Finish(); }

}  // namespace qlx
