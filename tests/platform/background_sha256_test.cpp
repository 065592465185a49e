// The SHA-256 made on a pumping worker while an archive downloads
// (platform/background_sha256.h). Built for Windows too, where the threads are
// MinGW's posix threads under Wine.
#include "platform/background_sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "tests/platform/digest_hex.h"
#include "platform/failure.h"
#include "tests/platform/scratch_folder.h"
#include "tests/support/fake_runtime.h"

namespace qlx {
namespace {

constexpr std::size_t kBlock = BackgroundSha256::kBlockSize;
// More than the worker may hold at once, so Add waits for it.
constexpr std::size_t kMany = kBlock * (BackgroundSha256::kBlocksInFlight + 3) + 17;

// Bytes that differ from block to block (xorshift), so a block out of order shows.
const std::vector<std::uint8_t>& Bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(2 * kMany);
    std::uint32_t x = 2463534242u;
    for (auto& byte : b) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      byte = static_cast<std::uint8_t>(x);
    }
    return b;
  }();
  return bytes;
}

std::string OneShot(std::size_t total) {
  Sha256Hasher whole;
  whole.Update(std::span<const std::uint8_t>(Bytes().data(), total));
  return test::Hex(whole.Final());
}

class BackgroundSha256Test : public ::testing::Test {
 protected:
  test::ScratchFolder dir;
  test::FakeRuntime rt{dir.path()};  // Finish pumps through it
};

// The digest is that of the bytes in one piece however the download cuts them
// when they are copied: inside a block, across block boundaries, and beyond
// the blocks the worker may hold at once.
TEST_F(BackgroundSha256Test, CopiedBytesHashAsOnePieceHoweverTheyArrive) {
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
      {"more than the worker holds, in 1 KiB portions", kMany, 1024},
      {"more than the worker holds, in one piece", kMany, kMany},
      {"more than the worker holds, in pieces that straddle blocks", kMany, 3 * 1000 + 7},
  };
  for (const auto& c : cases) {
    BackgroundSha256 hash;
    for (std::size_t at = 0; at < c.total; at += c.piece)
      hash.Add(std::span<const std::uint8_t>(Bytes().data() + at, std::min(c.piece, c.total - at)));
    EXPECT_EQ(hash.size(), c.total) << c.what;
    EXPECT_EQ(test::Hex(hash.Finish()), OneShot(c.total)) << c.what;
  }
  BackgroundSha256 abc;
  const std::string ab = "ab", c = "c";
  abc.Add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ab.data()), ab.size()));
  abc.Add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(c.data()), c.size()));
  EXPECT_EQ(test::Hex(abc.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THROW(abc.Finish(), Failure) << "a digest is given once";
}

// The download hands its gathered write blocks over whole (no copy) and may
// copy other portions between them: the bytes keep their order, around the
// block boundaries of the copies and beyond what the worker holds at once.
TEST_F(BackgroundSha256Test, OwnedAndCopiedBlocksMixedKeepTheirOrder) {
  struct Piece {
    bool owned;
    std::size_t size;
  };
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    int repeat;  // the pieces, this many times over
  };
  const std::size_t kWrite = 64 * 1024;  // the download's write block
  const Case cases[] = {
      {"one owned byte", {{true, 1}}, 1},
      {"owned write blocks only, beyond what the worker holds", {{true, kWrite}}, 80},
      {"an owned block after a copied byte, then copies", {{false, 1}, {true, kWrite}, {false, 5}}, 1},
      {"an owned byte between a copied block less one and a copied byte",
       {{false, kBlock - 1}, {true, 1}, {false, 1}}, 1},
      {"an owned block that completes nothing: copies around it fill their own blocks",
       {{false, kBlock - 10}, {true, kWrite}, {false, 20}}, 3},
      {"an owned block of a block and a byte", {{true, kBlock + 1}}, 1},
      {"an empty owned block between copies", {{false, 7}, {true, 0}, {false, 9}}, 1},
      {"an owned block larger than all the worker holds", {{false, 3}, {true, kMany}, {false, 3}}, 1},
      {"copies that straddle blocks alternating with owned write blocks", {{false, 3007}, {true, kWrite}}, 90},
  };
  for (const auto& c : cases) {
    BackgroundSha256 hash;
    std::size_t at = 0;
    for (int round = 0; round < c.repeat; ++round) {
      for (const Piece& p : c.pieces) {
        ASSERT_LE(at + p.size, Bytes().size()) << c.what;
        const auto first = Bytes().begin() + static_cast<std::ptrdiff_t>(at);
        if (p.owned) {
          hash.Add(std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(p.size)));
        } else {
          hash.Add(std::span<const std::uint8_t>(&*first, p.size));
        }
        at += p.size;
      }
    }
    EXPECT_EQ(hash.size(), at) << c.what;
    EXPECT_EQ(test::Hex(hash.Finish()), OneShot(at)) << c.what;
  }
}

// A download that fails leaves its hash unfinished, with blocks still waiting
// for the worker: the hash ends its worker when it goes (a worker left
// running would end the program).
TEST_F(BackgroundSha256Test, AHashNeverFinishedEndsItsWorker) {
  const std::vector<std::uint8_t> bytes(kBlock * 6, 0x5a);
  for (int round = 0; round < 20; ++round) {
    BackgroundSha256 hash;
    hash.Add(bytes);
    hash.Add(std::vector<std::uint8_t>(bytes));
  }
  BackgroundSha256 untouched;
  EXPECT_EQ(rt.pumps, 0) << "nothing pumps without Finish";
}

}  // namespace
}  // namespace qlx
