// The archive's SHA-256 made on a worker thread while the archive downloads
// (core::BackgroundSha256). Built for Windows too, where the threads are
// MinGW's posix threads under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/update_trust.h"
#include "platform/crypto.h"
#include "platform/failure.h"

namespace qlx {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The archive's hash runs on a worker thread while the archive downloads. Its
// digest must be that of the bytes in one piece however the download cuts
// them: inside a block, across block boundaries, and beyond the blocks the
// worker may hold at once (where Add waits for the worker).
TEST(BackgroundSha256, EqualsTheHashOfTheBytesInOnePieceHoweverTheyArrive) {
  constexpr std::size_t kBlock = core::BackgroundSha256::kBlockSize;
  const std::size_t many = kBlock * (core::BackgroundSha256::kBlocksInFlight + 3) + 17;
  std::vector<std::uint8_t> bytes(many);
  std::uint32_t x = 2463534242u;  // xorshift: bytes that differ from block to block
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  struct Case {
    const char* what;
    std::size_t total;
    std::size_t piece;
  };
  const Case cases[] = {
      {"nothing", 0, 1024},
      {"three bytes", 3, 1024},
      {"a block less one byte, in 1 KiB portions", kBlock - 1, 1024},
      {"exactly a block", kBlock, 1024},
      {"a block and one byte", kBlock + 1, 1024},
      {"more than the worker holds, in 1 KiB portions", many, 1024},
      {"more than the worker holds, in one piece", many, many},
      {"more than the worker holds, in pieces that straddle blocks", many, 3 * 1000 + 7},
  };
  for (const auto& c : cases) {
    Sha256Hasher whole;
    whole.Update(std::span<const std::uint8_t>(bytes.data(), c.total));
    const Sha256Digest expected = whole.Final();
    core::BackgroundSha256 hash;
    for (std::size_t at = 0; at < c.total; at += c.piece)
      hash.Add(std::span<const std::uint8_t>(bytes.data() + at, std::min(c.piece, c.total - at)));
    EXPECT_EQ(hash.size(), c.total) << c.what;
    EXPECT_EQ(core::ToHex(hash.Finish()), core::ToHex(expected)) << c.what;
  }
  core::BackgroundSha256 abc;
  abc.Add(Bytes("ab"));
  abc.Add(Bytes("c"));
  EXPECT_EQ(core::ToHex(abc.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THROW(abc.Finish(), Failure) << "a digest is given once";
}

// A download that fails leaves its hash unfinished, with blocks still waiting
// for the worker: the hash ends its worker when it goes (a worker left
// running would end the program).
TEST(BackgroundSha256, AHashNeverFinishedEndsItsWorker) {
  const std::vector<std::uint8_t> bytes(core::BackgroundSha256::kBlockSize * 6, 0x5a);
  for (int round = 0; round < 20; ++round) {
    core::BackgroundSha256 hash;
    hash.Add(bytes);
  }
  core::BackgroundSha256 untouched;
}

}  // namespace
}  // namespace qlx
