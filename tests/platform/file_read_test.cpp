// The one file reader (platform/file_read.h), on real files.
#include "platform/file_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "tests/platform/scratch_folder.h"

namespace qlx {
namespace {

// A recognisable byte at every offset, so a piece out of order shows.
std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST(FileRead, WholeOrCutAtTheLimit) {
  test::ScratchFolder dir;
  struct Case {
    const char* what;
    std::size_t size;
    std::size_t limit;
  };
  const std::size_t all = std::numeric_limits<std::size_t>::max();
  const Case cases[] = {
      {"empty", 0, all},
      {"one byte", 1, all},
      {"one internal block exactly", 64 * 1024, all},
      {"a block and a byte", 64 * 1024 + 1, all},
      {"several blocks", 300000, all},
      {"a signature's length + 1 of a longer file", 1000, 65},
      {"a limit beyond the file", 10, 65},
      {"a limit of 0", 10, 0},
  };
  for (const auto& c : cases) {
    const std::string content = Pattern(c.size);
    test::WriteBytes(dir / "Atualização.dat", content);
    EXPECT_EQ(ReadWholeFile(dir / "Atualização.dat", c.limit), content.substr(0, std::min(c.size, c.limit))) << c.what;
  }
}

TEST(FileRead, BlocksAreFullButTheLastAndNeverEmpty) {
  test::ScratchFolder dir;
  struct Case {
    std::size_t size;
    std::size_t block;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {0, 4, {}},
      {3, 4, {3}},
      {4, 4, {4}},
      {9, 4, {4, 4, 1}},
      {8, 4, {4, 4}},
      {200000, 65536, {65536, 65536, 65536, 3392}},
  };
  for (const auto& c : cases) {
    const std::string content = Pattern(c.size);
    test::WriteBytes(dir / "file.bin", content);
    std::vector<std::size_t> pieces;
    std::string joined;
    ReadFileInBlocks(dir / "file.bin", c.block, [&](std::span<const std::uint8_t> bytes) {
      pieces.push_back(bytes.size());
      joined.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    });
    EXPECT_EQ(pieces, c.pieces) << c.size << " bytes in blocks of " << c.block;
    EXPECT_TRUE(joined == content) << c.size << " bytes in blocks of " << c.block;
  }
}

TEST(FileRead, WhatIsNoReadableFileRaises) {
  test::ScratchFolder dir;
  std::filesystem::create_directory(NativePath(dir / "Saves"));
  struct Case {
    const char* what;
    std::string path;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"a missing file", dir / "absent.ini", ErrorKind::FileNotFound},
      {"a missing folder", InFolder(dir / "missing", "Config.ini"), ErrorKind::FileNotFound},
      {"a folder", dir / "Saves", ErrorKind::PathFileAccess},
  };
  for (const auto& c : cases) {
    for (int form = 0; form < 2; ++form) {
      try {
        if (form == 0) ReadWholeFile(c.path);
        else ReadFileInBlocks(c.path, 16, [](std::span<const std::uint8_t>) {});
        ADD_FAILURE() << c.what << " was read";
      } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), c.kind) << c.what << (form == 0 ? " (whole)" : " (blocks)");
      }
    }
  }
}

TEST(FileRead, AFailureOfTheTakerEndsTheReading) {
  test::ScratchFolder dir;
  test::WriteBytes(dir / "file.bin", Pattern(100));
  int calls = 0;
  EXPECT_THROW(ReadFileInBlocks(dir / "file.bin", 10,
                                [&](std::span<const std::uint8_t>) {
                                  if (++calls == 3) Raise(ErrorKind::Verification, "enough");
                                }),
               Failure);
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace qlx
