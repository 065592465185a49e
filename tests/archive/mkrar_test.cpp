// mkrar's archives as another reader sees them (bsdtar, on libarchive).
#include "tools/mkrar/mkrar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "tests/support/temp_dir.h"

namespace qlx {
namespace {

// Reads the command's standard output until fread returns 0, then closes the pipe with pclose to
// get the exit status; release() hands the pipe over first so the deleter does not close it a
// second time.
std::string Shell(const std::string& command, int* status) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), pipe.get())) > 0) out.append(buf, n);
  *status = ::pclose(pipe.release());
  return out;
}

// One archive mixes a tree read from disk (with a file over 2 MiB), an escaping name, a non-ASCII
// name, a link, an empty file and a comment. bsdtar must list them all in the order given.
TEST(Mkrar, BsdtarReadsWhatItWrites) {
  test::TempDir dir{"qlx-mkrar"};
  std::filesystem::create_directories(dir / "src/sub");
  test::WriteFile(dir / "src/sub/big.bin", std::string(2 * 1024 * 1024 + 3, 'z'));
  auto entries = mkrar::EntriesFromDisk(dir / "src", "tree");
  entries.push_back(mkrar::Entry::File("../x", "hostile"));
  entries.push_back(mkrar::Entry::File("ünï/çødé.txt", "unicode"));
  entries.push_back(mkrar::Entry::Symlink("link", "tree/sub/big.bin"));
  entries.push_back(mkrar::Entry::File("empty", ""));
  mkrar::Options options;
  options.comment = "a comment";
  mkrar::WriteArchive(dir / "t.rar", entries, options);

  int status = 0;
  std::string listing = Shell("LC_ALL=C.UTF-8 bsdtar -tf '" + (dir / "t.rar") + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << listing;
  // EntriesFromDisk lists the folders "tree" and "tree/sub" before the file they hold.
  EXPECT_EQ(listing, "tree\ntree/sub\ntree/sub/big.bin\n../x\nünï/çødé.txt\nlink\nempty\n");

  std::filesystem::create_directory(dir / "out");
  std::string log = Shell("LC_ALL=C.UTF-8 bsdtar -xf '" + (dir / "t.rar") + "' -C '" + (dir / "out") + "' 2>&1", &status);
  // Extraction exits nonzero because of "../x", yet the other entries still come out and are
  // compared.
  EXPECT_NE(status, 0) << "bsdtar refuses ../x";
  EXPECT_EQ(test::ReadFile(dir / "out/tree/sub/big.bin"), test::ReadFile(dir / "src/sub/big.bin"));
  EXPECT_EQ(test::ReadFile(dir / "out/ünï/çødé.txt"), "unicode");
  EXPECT_EQ(std::filesystem::read_symlink(dir / "out/link"), "tree/sub/big.bin");
}

TEST(Mkrar, CorruptionSwitches) {
  test::TempDir dir{"qlx-mkrar"};
  mkrar::Options bad_header;
  bad_header.corrupt_header_crc = 0;
  mkrar::WriteArchive(dir / "h.rar", {mkrar::Entry::File("a", "aaaa")}, bad_header);
  int status = 0;
  std::string out = Shell("LC_ALL=C.UTF-8 bsdtar -tf '" + (dir / "h.rar") + "' 2>&1", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("Header CRC error"), std::string::npos) << out;

  mkrar::Options bad_data;
  bad_data.corrupt_data = 0;
  mkrar::WriteArchive(dir / "d.rar", {mkrar::Entry::File("a", "abcd")}, bad_data);
  // The literal is split so 'd' is not read as part of the hex escape; the third byte comes out
  // altered, and the bytes around it are unchanged.
  EXPECT_EQ(Shell("LC_ALL=C.UTF-8 bsdtar -xOf '" + (dir / "d.rar") + "'", &status), "ab\x9c" "d");
}

}  // namespace
}  // namespace qlx
