#include "archive/safe_destination.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace qlx::archive {
namespace {

namespace fs = std::filesystem;

TEST(SafeDestination, HostileNamesAreRefused) {
  test::TempDir dir;
  for (const char* name : {"../x", "/abs", "\\abs", "a/../../x", "a\\..\\..\\x", "a/b/..", "C:x", "C:\\x",
                           "c:/windows/x", "file.txt:stream", "a/b:c/d", "", "/", "./", "././."}) {
    EXPECT_FALSE(MapEntryPath(dir.path(), name).ok) << name;
  }
}

TEST(SafeDestination, PlainNamesLandUnderTheRoot) {
  test::TempDir dir;
  struct Case { const char* name; const char* path; int depth; };
  for (const Case& c : {Case{"a.txt", "a.txt", 0}, Case{"Data/a.txt", "Data/a.txt", 1},
                        Case{"Data\\Sub\\a.txt", "Data/Sub/a.txt", 2}, Case{"./a//b/./c", "a/b/c", 2},
                        Case{"..a/b..", "..a/b..", 1}, Case{"sub/", "sub", 0}}) {
    Destination d = MapEntryPath(dir.path(), c.name);
    ASSERT_TRUE(d.ok) << c.name << ": " << d.reason;
    EXPECT_EQ(d.path, dir / c.path);
    EXPECT_EQ(d.depth, c.depth) << c.name;
  }
}

TEST(SafeDestination, ExistingNamesInAnotherCaseAreReused) {
  test::TempDir dir;
  fs::create_directories(dir / "Game/Textures");
  test::WriteFile(dir / "Game/Textures/Sky.DDS", "old");
  EXPECT_EQ(MapEntryPath(dir.path(), "game/TEXTURES/sky.dds").path, dir / "Game/Textures/Sky.DDS");
  EXPECT_EQ(MapEntryPath(dir.path(), "GAME/new/file").path, dir / "Game/new/file");
}

TEST(SafeDestination, NothingIsWrittenThroughALink) {
  test::TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "Link");
  Destination through = MapEntryPath(dir.path(), "link/x.txt");
  EXPECT_FALSE(through.ok);
  // The entry may replace a link of its own name (the rename replaces the link, not its target).
  Destination replace = MapEntryPath(dir.path(), "LINK");
  EXPECT_TRUE(replace.ok);
  EXPECT_EQ(replace.path, dir / "Link");
}

TEST(SafeDestination, LinkTargets) {
  struct Case { const char* target; int depth; bool inside; };
  for (const Case& c : {Case{"a.txt", 0, true}, Case{"sub/a.txt", 0, true}, Case{"../a.txt", 1, true},
                        Case{"../../a", 2, true}, Case{"..", 0, false}, Case{"../x", 0, false},
                        Case{"../../a", 1, false}, Case{"/etc/passwd", 3, false}, Case{"\\x", 3, false},
                        Case{"C:\\x", 3, false}, Case{"sub/../..", 3, false}, Case{"sub/../a", 3, false},
                        Case{"", 0, false}, Case{".", 0, true}}) {
    EXPECT_EQ(LinkStaysInside(c.target, c.depth), c.inside) << c.target << " at depth " << c.depth;
  }
}

}  // namespace
}  // namespace qlx::archive
