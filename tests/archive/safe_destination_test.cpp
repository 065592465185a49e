/*
 * Tests how DestinationMap turns archive entry names into paths under an extraction root, using
 * temporary folders as roots. The cases cover names that are refused (escapes, drives, streams,
 * names that reduce to nothing, over-long names, the temporary name), how accepted names are
 * normalised and how deep they sit, and reuse of existing names in another letter case. They also
 * cover what the map remembers after MakeFolders and Placed, how player-made and extraction-made
 * links are treated, and the link-target checks LinkStaysInside and ClimbsUp. Expected paths are
 * built with Under, so the tests hold on either separator.
 */
#include "archive/safe_destination.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace qlx::archive {
namespace {

namespace fs = std::filesystem;

// A new DestinationMap on each call, so nothing recorded by an earlier Map or Placed carries over;
// the tests of the map's memory keep one map instead.
Destination MapEntryPath(const std::string& root, const std::string& name) { return DestinationMap(root).Map(name); }

// `relative` ('/' between its names) under `root`, joined as the platform joins them.
std::string Under(const std::string& root, const std::string& relative) {
  std::string out = root;
  std::size_t start = 0;
  // Splits at every '/' and runs while start <= size, so the last part is taken too: for "a/b",
  // parts "a" (end 1) and "b" (end clamped from npos to 3) are joined, then start 4 ends the loop.
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    out = InFolder(out, relative.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(SafeDestination, HostileNamesAreRefused) {
  test::TempDir dir;
  // Besides escapes and absolute or drive paths, a colon anywhere is refused, and so are names
  // that reduce to the root itself ("", "/", "./", "././.").
  for (const std::string name : {"../x", "/abs", "\\abs", "a/../../x", "a\\..\\..\\x", "a/b/..", "C:x", "C:\\x",
                                 "c:/windows/x", "file.txt:stream", "a/b:c/d", "", "/", "./", "././."}) {
    EXPECT_FALSE(MapEntryPath(dir.path(), name).ok) << name;
  }
}

TEST(SafeDestination, NamesTheFileSystemCannotHoldAreRefusedNotShortened) {
  test::TempDir dir;
  // Limits are per name: 255 bytes pass and 256 fail, even inside a folder. long_utf8 is 256 bytes
  // but only 128 UTF-16 units, so it passes only where fs::path holds 2-byte units; dropping one
  // 2-byte letter leaves 254 bytes, which pass everywhere.
  const std::string e_acute = "\xC3\xA9";  // two bytes here
  std::string long_utf8;
  for (int i = 0; i < 128; ++i) long_utf8 += e_acute;  // 256 bytes
  struct Case { std::string name; bool ok; };
  const Case cases[] = {
      {std::string(255, 'x'), true},
      {"d/" + std::string(255, 'x'), true},
      {std::string(256, 'x'), false},
      {"assets/" + std::string(280, 'x') + "/a.dat", false},
      {long_utf8, sizeof(fs::path::value_type) == 2},  // 128 UTF-16 units on Windows
      {long_utf8.substr(2), true},
      {std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c'), true},
  };
  for (const auto& c : cases) {
    const Destination d = MapEntryPath(dir.path(), c.name);
    EXPECT_EQ(d.ok, c.ok) << c.name.size() << " bytes: " << d.reason;
    if (d.ok) {
      // An accepted name maps to exactly the joined path, never a shortened one.
      EXPECT_EQ(d.path, Under(dir.path(), c.name)) << "kept whole";
    }
  }
  std::string deep;
  while (deep.size() + dir.path().size() < 4200) deep += std::string(200, 'd') + "/";
  EXPECT_FALSE(MapEntryPath(dir.path(), deep + "f").ok) << "a path longer than the platform takes";
}

TEST(SafeDestination, TheTemporaryNameIsNoEntryName) {
  test::TempDir dir;
  // The reserved name is matched in any letter case and in any folder position, but only as a
  // whole name; longer or prefixed names pass.
  for (const char* name : {".qlx-part", ".QLX-Part", "sub/.qlx-part", ".qlx-part/x"})
    EXPECT_FALSE(MapEntryPath(dir.path(), name).ok) << name;
  for (const char* name : {".a.qlx-part", "a.qlx-part", ".qlx-part2", "x/.qlx-parts"})
    EXPECT_TRUE(MapEntryPath(dir.path(), name).ok) << name;
}

TEST(SafeDestination, PlainNamesLandUnderTheRoot) {
  test::TempDir dir;
  struct Case { const char* name; const char* path; int depth; };
  // Either slash separates names; "." and empty parts are dropped; "..a" is a plain name; depth
  // counts the folders above the entry, so "sub/" is depth 0.
  for (const Case& c : {Case{"a.txt", "a.txt", 0}, Case{"Data/a.txt", "Data/a.txt", 1},
                        Case{"Data\\Sub\\a.txt", "Data/Sub/a.txt", 2}, Case{"./a//b/./c", "a/b/c", 2},
                        Case{"..a/..b", "..a/..b", 1}, Case{"sub/", "sub", 0}}) {
    Destination d = MapEntryPath(dir.path(), c.name);
    ASSERT_TRUE(d.ok) << c.name << ": " << d.reason;
    EXPECT_EQ(d.path, Under(dir.path(), c.path));
    EXPECT_EQ(d.depth, c.depth) << c.name;
  }
}

TEST(SafeDestination, ExistingNamesInAnotherCaseAreReused) {
  test::TempDir dir;
  fs::create_directories(dir / "Game/Textures");
  test::WriteFile(dir / "Game/Textures/Sky.DDS", "old");
  EXPECT_EQ(MapEntryPath(dir.path(), "game/TEXTURES/sky.dds").path, Under(dir.path(), "Game/Textures/Sky.DDS"));
  // An existing folder's spelling is kept, and the parts that do not exist yet keep the entry's
  // own spelling.
  EXPECT_EQ(MapEntryPath(dir.path(), "GAME/new/file").path, Under(dir.path(), "Game/new/file"));
  // The exact name is preferred to one in another case (where the file
  // system holds both: on Windows the write goes to Sky.DDS).
  test::WriteFile(dir / "Game/Textures/sky.dds", "other");
  // Two names here mean the file system keeps names that differ only in case apart.
  const bool both = test::NamesIn(dir / "Game/Textures").size() == 2;
  EXPECT_EQ(MapEntryPath(dir.path(), "Game/Textures/sky.dds").path,
            Under(dir.path(), both ? "Game/Textures/sky.dds" : "Game/Textures/Sky.DDS"));
}

TEST(SafeDestination, WhatTheExtractionMakesIsKnownWithoutReadingTheFolderAgain) {
  test::TempDir dir;
  DestinationMap map(dir.path());
  const Destination folder = map.Map("Data/Maps/a.map");
  // Nothing exists yet. After MakeFolders and Placed, the map counts Data and Maps as existing (2)
  // and knows a.map as placed, in any letter case.
  EXPECT_EQ(folder.existing_folders, 0u);
  ASSERT_TRUE(map.MakeFolders(folder));
  EXPECT_TRUE(fs::is_directory(dir / "Data/Maps"));
  test::WriteFile(dir / "Data/Maps/a.map", "a");
  map.Placed(folder, fs::file_type::regular);
  // Another letter case finds what was made; the folder's listing is not read again.
  test::WriteFile(dir / "Data/Maps/B.MAP", "made behind the map's back");
  EXPECT_EQ(map.Map("DATA/maps/A.MAP").path, Under(dir.path(), "Data/Maps/a.map"));
  EXPECT_EQ(map.Map("DATA/maps/A.MAP").existing_folders, 2u);
  EXPECT_TRUE(map.PlacedFile(map.Map("data/MAPS/a.map")));
  // A file put there behind the map's back is not seen: the listing was read once.
  EXPECT_EQ(map.Map("data/maps/b.map").path, Under(dir.path(), "Data/Maps/b.map"));
  EXPECT_FALSE(map.PlacedFile(map.Map("data/maps/b.map")));
}

TEST(SafeDestination, ThePlayersLinksAreFollowedTheArchivesAreNot) {
  test::TempDir dir;
  test::TempDir elsewhere;
  std::error_code ec;
  // The player's folder link points into another temporary folder; paths reached through it are
  // marked under_link, the others are not.
  fs::create_directory_symlink(test::FsPath(elsewhere.path()), test::FsPath(dir / "Data"), ec);  // the player moved the folder
  if (ec) GTEST_SKIP() << "std::filesystem makes no folder links on this platform: " << ec.message();
  DestinationMap map(dir.path());
  const Destination through_player = map.Map("data/x.pak");
  ASSERT_TRUE(through_player.ok) << through_player.reason;
  EXPECT_EQ(through_player.path, Under(dir.path(), "Data/x.pak"));
  EXPECT_TRUE(through_player.under_link);
  EXPECT_FALSE(map.Map("x.pak").under_link);

  // A link the extraction made is never gone through.
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "Made");
  const Destination made = map.Map("made");
  ASSERT_TRUE(made.ok);
  // Once the map is told "made" was placed as a link, any path through it is refused.
  map.Placed(made, fs::file_type::symlink);
  EXPECT_FALSE(map.Map("MADE/x.txt").ok);
  // The entry may replace a link of its own name (the rename replaces the link, not its target).
  EXPECT_TRUE(map.Map("made").ok);
}

TEST(SafeDestination, LinkTargets) {
  struct Case { const char* target; int depth; bool inside; };
  // depth is how many folders the link sits below the root: "../a.txt" at depth 1 stays inside,
  // "../../a" at depth 1 does not. Rooted, drive and empty targets fail, and so does ".." after a
  // name, at any depth. "." passes.
  for (const Case& c : {Case{"a.txt", 0, true}, Case{"sub/a.txt", 0, true}, Case{"../a.txt", 1, true},
                        Case{"../../a", 2, true}, Case{"..", 0, false}, Case{"../x", 0, false},
                        Case{"../../a", 1, false}, Case{"/etc/passwd", 3, false}, Case{"\\x", 3, false},
                        Case{"C:\\x", 3, false}, Case{"sub/../..", 3, false}, Case{"sub/../a", 3, false},
                        Case{"", 0, false}, Case{".", 0, true}}) {
    EXPECT_EQ(LinkStaysInside(c.target, c.depth), c.inside) << c.target << " at depth " << c.depth;
  }
  // ClimbsUp looks for a name that is exactly "..", with either slash; names that only begin or
  // end with dots do not count.
  EXPECT_TRUE(ClimbsUp("../a"));
  EXPECT_TRUE(ClimbsUp("a\\..\\b"));
  EXPECT_FALSE(ClimbsUp("..a/b.."));
}

}  // namespace
}  // namespace qlx::archive
