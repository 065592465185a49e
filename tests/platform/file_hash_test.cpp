// Hashing files, whole or a range of their bytes (platform/file_hash.h), on
// real files: anywhere, on the GUI thread pumping, and on a pumping worker.
#include "tests/platform/digest_hex.h"
#include "platform/file_hash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "platform/file_read.h"
#include "tests/platform/scratch_folder.h"
#include "tests/support/fake_runtime.h"

namespace qlx {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;

// A recognisable byte at every offset, so a piece out of place shows.
std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

std::string OneShot(const std::string& bytes) {
  Sha256Hasher hash;
  hash.Update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return test::Hex(hash.Final());
}

class FileHashTest : public ::testing::Test {
 protected:
  test::ScratchFolder dir;
  test::FakeRuntime rt{dir.path()};
};

// A whole file: its digest and size, and a turn for the caller every MiB.
TEST_F(FileHashTest, AWholeFileGivesItsDigestAndSize) {
  struct Case {
    std::string content;
    int turns;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {Pattern(kMiB - 1), 0},
      {Pattern(kMiB), 1},
      {Pattern(5 * kMiB + 1), 5},
  };
  for (const auto& c : cases) {
    test::WriteBytes(dir / "Atualização.rar", c.content);
    std::uint64_t size = 99;
    int turns = 0;
    const Sha256Digest digest = Sha256OfFile(dir / "Atualização.rar", &size, [&] { ++turns; });
    EXPECT_EQ(test::Hex(digest), OneShot(c.content)) << c.content.size();
    EXPECT_EQ(size, c.content.size());
    EXPECT_EQ(turns, c.turns) << c.content.size();
  }
  test::WriteBytes(dir / "abc", "abc");
  EXPECT_EQ(test::Hex(Sha256OfFile(dir / "abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THROW(Sha256OfFile(dir / "missing"), Failure);
}

// A range [from, to) comes in reads of a block (the last may be shorter), in
// order, with a turn every MiB; a file that ends before `to` raises
// PathFileAccess after handing over what it has.
TEST_F(FileHashTest, ARangeComesInBlocksAndAShortFileRaises) {
  const std::size_t size = 2 * kMiB + 5000;
  const std::string content = Pattern(size);
  test::WriteBytes(dir / "partial.rar", content);
  struct Case {
    const char* what;
    std::uint64_t from;
    std::uint64_t to;
    bool short_file;
  };
  const Case cases[] = {
      {"empty at the start", 0, 0, false},
      {"empty in the middle", 100000, 100000, false},
      {"empty at the end", size, size, false},
      {"empty past the end", size + 10, size + 10, false},
      {"inside one block", 10, 20, false},
      {"across block boundaries", kHashReadBlock - 5, 2 * kHashReadBlock + 7, false},
      {"the whole file", 0, size, false},
      {"a MiB and more from an odd offset", 3, kMiB + 3 + 1, false},
      {"to the end from the middle", kMiB + 17, size, false},
      {"a file shorter than to", kMiB, size + 1, true},
      {"starting past the end", size + 1, size + 2, true},
  };
  for (const auto& c : cases) {
    std::string got;
    std::vector<std::size_t> pieces;
    int turns = 0;
    Sha256Hasher hasher;
    const auto run = [&] {
      HashFileRange(
          dir / "partial.rar", c.from, c.to,
          [&](std::span<const std::uint8_t> bytes) {
            pieces.push_back(bytes.size());
            got.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            hasher.Update(bytes);
          },
          [&] { ++turns; });
    };
    if (c.short_file) {
      try {
        run();
        ADD_FAILURE() << c.what << ": nothing raised";
      } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), ErrorKind::PathFileAccess) << c.what;
      }
    } else {
      run();
    }
    const std::uint64_t end = std::min<std::uint64_t>(c.to, size);
    const std::string expected = c.from < end ? content.substr(c.from, end - c.from) : std::string();
    EXPECT_TRUE(got == expected) << c.what;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], kHashReadBlock) << c.what;
    EXPECT_EQ(turns, static_cast<int>(pieces.size() / kHashBlocksPerTurn)) << c.what;
    EXPECT_EQ(test::Hex(hasher.Final()), OneShot(expected)) << c.what;
  }
  // Into a hasher directly.
  Sha256Hasher into;
  HashFileRange(dir / "partial.rar", 1000, kMiB, into);
  EXPECT_EQ(test::Hex(into.Final()), OneShot(content.substr(1000, kMiB - 1000)));
  EXPECT_THROW(ReadFileRange(dir / "partial.rar", 10, 9, kHashReadBlock, [](auto) {}), Failure) << "to before from";
  try {
    HashFileRange(dir / "missing.rar", 0, 1, into);
    ADD_FAILURE() << "a missing file raised nothing";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::FileNotFound);
  }
}

// On the GUI thread the caller's turn (the window's pump) comes every MiB of
// the range.
TEST_F(FileHashTest, OnTheGuiThreadTheWindowIsPumpedEveryMiB) {
  test::WriteBytes(dir / "partial.rar", Pattern(3 * kMiB + 1));
  std::uint64_t bytes = 0;
  int pumps_seen = 0;
  rt.on_pump = [&] { pumps_seen = static_cast<int>(bytes / kMiB); };
  HashFileRange(
      dir / "partial.rar", 1, 3 * kMiB + 1, [&](std::span<const std::uint8_t> b) { bytes += b.size(); },
      [&] { rt.PumpMessages(); });
  EXPECT_EQ(rt.pumps, 3);
  EXPECT_EQ(pumps_seen, 3) << "the last pump came after the third MiB";
}

// On a worker: the range is read on a thread of its own while the GUI thread
// goes on, Finish raises what the reading raised, and a hash that goes away
// early stops between two blocks, so the file can be deleted at once.
TEST_F(FileHashTest, OnAWorkerTheRangeIsReadAsideAndStopsWhenLeft) {
  const std::string content = Pattern(4 * kMiB);
  test::WriteBytes(dir / "partial.rar", content);

  std::string got;
  std::thread::id reader;
  {
    BackgroundRangeHash kept(dir / "partial.rar", 5, 3 * kMiB, [&](std::span<const std::uint8_t> b) {
      reader = std::this_thread::get_id();
      got.append(reinterpret_cast<const char*>(b.data()), b.size());
    });
    kept.Finish();
  }
  EXPECT_TRUE(got == content.substr(5, 3 * kMiB - 5));
  EXPECT_NE(reader, std::this_thread::get_id());

  BackgroundRangeHash too_long(dir / "partial.rar", 0, 4 * kMiB + 1, [](std::span<const std::uint8_t>) {});
  EXPECT_THROW(too_long.Finish(), Failure);

  std::atomic<int> blocks{0};
  {
    BackgroundRangeHash left(dir / "partial.rar", 0, 4 * kMiB, [&](std::span<const std::uint8_t>) {
      if (++blocks == 1) std::this_thread::sleep_for(500ms);  // the caller goes away meanwhile
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (blocks.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(blocks.load(), 1) << "the reading went on after the hash was left";
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::remove(NativePath(dir / "partial.rar"), ec)) << "the file is still open: " << ec.message();
}

}  // namespace
}  // namespace qlx
