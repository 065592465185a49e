// The paths seam (platform/paths.h) on the real file system. Written against
// the seams and std::filesystem only, so the Windows build runs the same
// cases; where the platforms differ, the case asks the seam which separators
// it has and expects that platform's answer.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform/scratch_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using test::Listing;
using test::ScratchFolder;
void Write(const std::string& path, const std::string& bytes) { test::WriteBytes(path, bytes); }
std::string Read(const std::string& path) { return test::ReadBytes(path); }

TEST(Paths, NamesMatchWithoutRegardToAsciiCaseOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Config.ini", "CONFIG.INI", true},
      {"tmpInfo.dat", "TMPINFO.DAT", true},
      {"", "", true},
      {"a", "b", false},
      {"ab", "a", false},
      {"u1.rar", "u1.rar ", false},
      {"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are no letters
      {"Atualização", "ATUALIZAçãO", true},
      {"ç", "Ç", false},  // UTF-8 letters beyond ASCII keep their case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamesEqual(c.a, c.b), c.equal) << "'" << c.a << "' '" << c.b << "'";
    EXPECT_EQ(NamesEqual(c.b, c.a), c.equal) << "'" << c.b << "' '" << c.a << "'";
  }
}

TEST(Paths, JoiningUsesThePlatformsSeparatorAndKeepsOneThere) {
  const char sep = PathSeparator();
  EXPECT_TRUE(IsPathSeparator(sep));
  EXPECT_TRUE(IsPathSeparator('/')) << "'/' separates on every platform";
  EXPECT_FALSE(IsPathSeparator(':'));
  EXPECT_FALSE(IsPathSeparator('.'));
  const std::string name = "Config.ini";
  EXPECT_EQ(InFolder("game", name), std::string("game") + sep + name);
  EXPECT_EQ(InFolder(std::string("game") + sep, name), std::string("game") + sep + name);
  EXPECT_EQ(InFolder("game/", name), "game/" + name);
  EXPECT_EQ(InFolder("", name), std::string(1, sep) + name);
  // '\' ends a folder only where it is a separator; elsewhere it is part of the name.
  EXPECT_EQ(InFolder("game\\", name), IsPathSeparator('\\') ? "game\\" + name : std::string("game\\") + sep + name);
}

TEST(Paths, Utf8NamesReachTheFileSystemAndComeBackUnchanged) {
  ScratchFolder dir;
  const std::string names[] = {"Atualização 1.rar", "çødé.txt", "日本語.dat", "plain.txt"};
  for (const std::string& n : names) {
    EXPECT_EQ(Utf8Path(NativePath(n)), n);
    Write(InFolder(dir.path(), n), n);
  }
  std::vector<std::string> want(std::begin(names), std::end(names));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Listing(dir.path()), want);
  for (const std::string& n : names) EXPECT_EQ(Read(InFolder(dir.path(), n)), n);
}

TEST(Paths, ABackslashSeparatesOnlyWhereThePlatformHasIt) {
  ScratchFolder dir;
  fs::create_directory(NativePath(InFolder(dir.path(), "Data")));
  Write(dir.path() + "/Data\\map.dat", "map");
  if (IsPathSeparator('\\')) {
    EXPECT_EQ(Read(InFolder(InFolder(dir.path(), "Data"), "map.dat")), "map");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"Data"});
  } else {
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"Data", "Data\\map.dat"})) << "one name, in the folder";
    EXPECT_TRUE(Listing(InFolder(dir.path(), "Data")).empty());
  }
}

// Names the file system holds exactly as they stand. On Windows the rest are
// device names (in any case, before any extension), characters it refuses, and
// a trailing dot or space it would drop; a name that it holds is written and
// read back under that name.
TEST(Paths, NamesTheFileSystemHoldsAsTheyStand) {
  struct Case { std::string name; bool posix; bool windows; };
  const Case cases[] = {
      {"game.exe", true, true},        {"Atualização 2.txt", true, true}, {"versioned.txt;1", true, true},
      {".hidden", true, true},         {"CONSOLE.txt", true, true},       {"COM10", true, true},
      {"LPT", true, true},             {"nullable", true, true},          {"a.con", true, true},
      {"CON", true, false},            {"con", true, false},              {"Nul.txt", true, false},
      {"aux.tar.gz", true, false},     {"PRN .txt", true, false},         {"COM1", true, false},
      {"lpt9.log", true, false},       {"COM0", true, false},             {"COM\xC2\xB9", true, false},
      {"CONIN$", true, false},         {"conout$.x", true, false},        {"a<b", true, false},
      {"a>b", true, false},            {"say \"hi\"", true, false},      {"pipe|", true, false},
      {"what?", true, false},          {"star*", true, false},            {"a:b", true, false},
      {"back\\slash", true, false},   {"tab\tin", true, false},          {"name.", true, false},
      {"name ", true, false},          {"..", true, false},               {"", false, false},
      {"a/b", false, false},           {std::string("nul\0in", 6), false, false},
  };
  ScratchFolder dir;
  const bool windows = IsPathSeparator('\\');
  for (const Case& c : cases) {
    const bool holds = windows ? c.windows : c.posix;
    EXPECT_EQ(FileSystemHoldsName(c.name), holds) << c.name;
    // Windows's rule on every platform, for the operator's tools.
    EXPECT_EQ(WindowsHoldsName(c.name), c.windows) << c.name;
    if (windows && holds) {
      Write(InFolder(dir.path(), c.name), "x");
      EXPECT_EQ(Read(InFolder(dir.path(), c.name)), "x") << c.name;
    }
  }
}

// The names Windows takes as devices or loads and runs as code, on every
// platform alike: names from the update server serve both.
TEST(Paths, DeviceAndCodeNamesAreWindowsOwnOnEveryPlatform) {
  struct Case { std::string name; bool device; bool code; };
  const Case cases[] = {
      {"aux.rar", true, false},        {"COM1", true, false},          {"lpt1", true, false},
      {"Nul .rar", true, false},       {"con.tar.rar", true, false},   {"COM\xC2\xB3.rar", true, false},
      {"CONIN$", true, false},         {"PRN.", true, false},          {"com0.dll", true, true},
      {"COM10.rar", false, false},     {"auxiliar.rar", false, false}, {"a.con", false, false},
      {" aux.rar", false, false},      {"LPT", false, false},          {"bcrypt.dll", false, true},
      {"WINHTTP.DLL", false, true},    {"setup.Exe", false, true},     {"x.dll.", false, true},
      {"x.dll . ", false, true},       {"u.com", false, true},         {"u.scr", false, true},
      {"u.cpl", false, true},          {"u.ocx", false, true},         {"u.sys", false, true},
      {"u.drv", false, true},          {"u.bat", false, true},         {"u.CMD", false, true},
      {"u.dll.rar", false, false},     {"dll", false, false},          {"u.exe1", false, false},
      {"u.rar", false, false},         {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDeviceName(c.name), c.device) << c.name;
    EXPECT_EQ(IsCodeFileName(c.name), c.code) << c.name;
  }
}

TEST(Paths, ResolveCaseNamesTheEntryOnDisk) {
  ScratchFolder dir;
  const std::string sub = InFolder(dir.path(), "Jogo Çá");
  fs::create_directory(NativePath(sub));
  Write(InFolder(sub, "Config.ini"), "[INFO]");
  Write(InFolder(sub, "Atualização.rar"), "rar");
  struct Case {
    std::string wanted;
    std::string content;  // of the file the answer names
  };
  const Case cases[] = {
      {"Config.ini", "[INFO]"},
      {"CONFIG.INI", "[INFO]"},
      {"config.Ini", "[INFO]"},
      {"ATUALIZAçãO.RAR", "rar"},
  };
  for (const auto& c : cases) {
    const std::string resolved = ResolveCase(InFolder(sub, c.wanted));
    EXPECT_EQ(Read(resolved), c.content) << c.wanted;
    EXPECT_TRUE(NamesEqual(Utf8Path(NativePath(resolved).filename()), c.wanted)) << resolved;
    EXPECT_EQ(Utf8Path(NativePath(resolved).parent_path()), sub) << "the folder part stays as given";
  }
  // Nothing to match: the wanted path itself, whatever its case.
  for (const std::string wanted : {"absent.ini", "Atualização.rar.part", "ATUALIZAÇÃO.RAR"}) {
    EXPECT_EQ(ResolveCase(InFolder(sub, wanted)), InFolder(sub, wanted)) << wanted;
  }
  EXPECT_EQ(ResolveCase(InFolder(InFolder(sub, "missing"), "config.ini")),
            InFolder(InFolder(sub, "missing"), "config.ini"));
}

}  // namespace
}  // namespace qlx
