// Putting a file where a running program or a loaded library stands
// (platform/atomic_file.h: ReplaceInUseFile), on real files, on both platforms.
// The file at the name is renamed aside, never written over: the old bytes
// stay under the aside name (on Windows the only thing a running program or a
// loaded library allows; Wine would also let it be written over).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "tests/platform/scratch_folder.h"

namespace qlx {
namespace {

TEST(ReplaceInUseFile, TheOldFileIsRenamedAsideAndTheNewOneTakesTheName) {
  struct Case {
    const char* what;
    std::function<void(const test::ScratchFolder&)> before;  // besides "new" holding "new bytes"
    std::string name_after;                                  // "" for none there
    std::string aside_after;
  };
  const Case cases[] = {
      {"an old file", [](const test::ScratchFolder& d) { test::WriteBytes(d / "qlx-launcher.exe", "old bytes"); },
       "new bytes", "old bytes"},
      {"none there yet", [](const test::ScratchFolder&) {}, "new bytes", ""},
      {"an old copy left aside by an earlier update, read-only as shipped",
       [](const test::ScratchFolder& d) {
         test::WriteBytes(d / "qlx-launcher.exe", "old bytes");
         test::WriteBytes(d / "qlx-launcher.exe.qlx-old", "older bytes");
         std::filesystem::permissions(NativePath(d / "qlx-launcher.exe.qlx-old"), std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::remove);
       },
       "new bytes", "old bytes"},
      {"the old file read-only", [](const test::ScratchFolder& d) {
         test::WriteBytes(d / "qlx-launcher.exe", "old bytes");
         std::filesystem::permissions(NativePath(d / "qlx-launcher.exe"), std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::remove);
       },
       "new bytes", "old bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchFolder dir;
    test::WriteBytes(dir / "new", "new bytes");
    c.before(dir);
    ReplaceInUseFile(dir / "new", dir / "qlx-launcher.exe", dir / "qlx-launcher.exe.qlx-old");
    EXPECT_EQ(test::ReadBytes(dir / "qlx-launcher.exe"), c.name_after);
    if (c.aside_after.empty()) {
      EXPECT_FALSE(std::filesystem::exists(NativePath(dir / "qlx-launcher.exe.qlx-old")));
    } else {
      EXPECT_EQ(test::ReadBytes(dir / "qlx-launcher.exe.qlx-old"), c.aside_after);
    }
    EXPECT_FALSE(std::filesystem::exists(NativePath(dir / "new")));
    for (const char* name : {"qlx-launcher.exe", "qlx-launcher.exe.qlx-old"}) {
      std::error_code ec;  // writable again, so the folder can go
      std::filesystem::permissions(NativePath(dir / name), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ec);
    }
  }
}

// When the new file cannot take the name (here: it is not there), the old one
// is at its name again and the failure is raised.
TEST(ReplaceInUseFile, AFailedReplacementLeavesTheOldFileAtItsName) {
  test::ScratchFolder dir;
  test::WriteBytes(dir / "unrar.dll", "old library");
  EXPECT_THROW(ReplaceInUseFile(dir / "missing", dir / "unrar.dll", dir / "unrar.dll.qlx-old"), Failure);
  EXPECT_EQ(test::ReadBytes(dir / "unrar.dll"), "old library");
}

}  // namespace
}  // namespace qlx
