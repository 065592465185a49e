// The publish-time check on the platform it runs on: archives made with mkrar,
// listed through each real RAR provider here (on Windows the real unrar.dll,
// which has no second provider), and the exact line the operator sees for each;
// then the real archiver's archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "archive/rar_library.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/trust/publish_check_lines.h"
#include "tools/mkrar/mkrar.h"
#include "tools/publish/archive_check.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using mkrar::Entry;
using publish::CheckOptions;
using test::kCase;
using test::kLetThrough;
using test::kLink;
using test::kRefusedUpdate;
// Tail of the lines for entries that make, at the top of the program folder, a folder named like
// one of the launcher's own files, whatever the letter case.
const std::string kOwnFolder = " at the name of one of the launcher's own files: the launcher refuses the update";
using test::kWindowsName;

// Parameter values of the suite: SetUp picks the provider by comparing GetParam() with these.
// INSTANTIATE_TEST_SUITE_P also uses them as the test names, so they must keep to characters gtest
// accepts in a name.
const std::string kLibarchive = "libarchive";
const std::string kLibunrar = "libunrar";

// One archive that mkrar writes into a case's folder. Its entries go in the order listed, and
// default options give a plain, whole archive.
struct Archive {
  std::string name;
  std::vector<Entry> entries;
  mkrar::Options options = {};
};

// One table row. The lines are compared whole and in order with what CheckArchives yields, so an
// empty list means every archive of the row passes. The default options refuse both case
// collisions and the launcher's own files.
struct Case {
  const char* what;
  std::vector<Archive> archives;  // in update order
  std::vector<std::string> lines; // what the operator sees, in order
  CheckOptions options = {};
};

// Volume 1 with more_volumes set: the check refuses such an archive as "one volume of a set"
// before naming any of its entries.
mkrar::Options Volume() {
  mkrar::Options o;
  o.volume = 1;
  o.more_volumes = true;
  return o;
}
// The entry index counts from zero. The "data that fails its check" row passes 1, which corrupts
// "b.txt", the second entry, and that is the only one named.
mkrar::Options CorruptData(int entry) {
  mkrar::Options o;
  o.corrupt_data = entry;
  return o;
}
// Writes the archive in format 4, so the row shows that a link pointing outside is also found in
// that format's headers.
mkrar::Options Rar4() {
  mkrar::Options o;
  o.format = 4;
  return o;
}
// The first flag turns case collisions and links inside the folder into warnings ending in
// kLetThrough. The second lets the launcher's own program files through, while files the launcher
// keeps, such as "tmpDownload.ini", are still refused.
CheckOptions Allow() { return {true, false}; }
CheckOptions NewLauncher() { return {false, true}; }

// Built once, on the first call, and then shared by every provider's run. Rows worth noting:
// "y.txt" in u2.rar repeats u1.rar's name in the same case and gives no line.
// "data/tmpInfo.dat/x.txt" gives no line, because only folders at the top of the program folder
// are compared with the launcher's names. "c.txt", a copy of a file this archive put there,
// passes.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"files and folders the launcher extracts everywhere",
       {{"u1.rar", {Entry::Folder("data"), Entry::File("data/map.txt", "m"), Entry::File("sub/Config.ini", "c"),
                    Entry::File("TirvaloQLX.exe", "game"), Entry::File("docs/notes.txt", "n")}}},
       {}},
      {"two names differing only in case",
       {{"u1.rar", {Entry::File("Readme.txt", "a"), Entry::File("README.txt", "b")}}},
       {"refused: u1.rar: \"README.txt\": it and \"Readme.txt\" of this archive" + kCase}},
      {"the same, let through as a warning",
       {{"u1.rar", {Entry::File("Readme.txt", "a"), Entry::File("README.txt", "b")}}},
       {"warning: u1.rar: \"README.txt\": it and \"Readme.txt\" of this archive" + kCase + kLetThrough},
       Allow()},
      {"an entry and a file of an earlier update",
       {{"u1.rar", {Entry::File("data/x.txt", "1"), Entry::File("y.txt", "1")}},
        {"u2.rar", {Entry::File("Data/x.txt", "2"), Entry::File("Y.TXT", "2"), Entry::File("y.txt", "same name")}}},
       {"refused: u2.rar: \"Data/x.txt\": its folder \"Data\" and \"data\" of u1.rar" + kCase,
        "refused: u2.rar: \"Y.TXT\": it and \"y.txt\" of u1.rar" + kCase}},
      {"names Windows cannot hold",
       {{"u1.rar", {Entry::File("con.txt", "x"), Entry::File("aux/data.txt", "x"), Entry::File("notes.", "x"),
                    Entry::File("notes ", "x"), Entry::File("what?.txt", "x"), Entry::File("Com1.log", "x")}}},
       {"refused: u1.rar: \"con.txt\": a name" + kWindowsName,
        "refused: u1.rar: \"aux/data.txt\": \"aux\" is a name" + kWindowsName,
        "refused: u1.rar: \"notes.\": a name" + kWindowsName, "refused: u1.rar: \"notes \": a name" + kWindowsName,
        "refused: u1.rar: \"what?.txt\": a name" + kWindowsName, "refused: u1.rar: \"Com1.log\": a name" + kWindowsName}},
      {"entries that land outside the game folder",
       {{"u1.rar", {Entry::File("../up.txt", "x"), Entry::File("/abs.txt", "x"), Entry::File("a/../../b.txt", "x")}}},
       {"refused: u1.rar: \"../up.txt\": climbs out with .." + kRefusedUpdate,
        "refused: u1.rar: \"/abs.txt\": absolute name" + kRefusedUpdate,
        "refused: u1.rar: \"a/../../b.txt\": climbs out with .." + kRefusedUpdate}},
      // unrar.dll on Windows gives the name without its drive, which lands in
      // the game folder: the Windows launcher extracts it there.
      {"a drive letter",
       {{"u1.rar", {Entry::File("C:/win.txt", "x")}}},
       IsPathSeparator('\\') ? std::vector<std::string>{}
                              : std::vector<std::string>{"refused: u1.rar: \"C:/win.txt\": drive letter or stream name" +
                                                         kRefusedUpdate}},
      {"links: inside (Windows refuses), outside, through a link, junctions, copies of nothing",
       {{"u1.rar", {Entry::File("data/a.txt", "a"), Entry::Symlink("cur", "data"),
                    Entry::Symlink("out", "../../etc/passwd"), Entry::File("cur/b.txt", "b"),
                    Entry::Junction("j", "C:\\Windows"), Entry::HardLink("h.txt", "missing.txt"),
                    Entry::FileCopy("c.txt", "data/a.txt")}}},
       {"refused: u1.rar: \"cur\": " + kLink,
        "refused: u1.rar: \"out\": link to ../../etc/passwd points outside the program folder" + kRefusedUpdate,
        "refused: u1.rar: \"cur/b.txt\": passes through the link LINK that this archive made" + kRefusedUpdate,
        "refused: u1.rar: \"j\": a junction" + kRefusedUpdate,
        "refused: u1.rar: \"h.txt\": copies missing.txt, which is no file this archive put in the program folder" +
            kRefusedUpdate}},
      {"a link inside, let through as a warning",
       {{"u1.rar", {Entry::File("data/a.txt", "a"), Entry::Symlink("cur", "data")}}},
       {"warning: u1.rar: \"cur\": " + kLink + kLetThrough},
       Allow()},
      {"a RAR 4 link that points outside",
       {{"u1.rar", {Entry::File("a.txt", "a"), Entry::Symlink("out", "/etc/passwd")}, Rar4()}},
       {"refused: u1.rar: \"out\": link to /etc/passwd points outside the program folder" + kRefusedUpdate}},
      {"one volume of a set",
       {{"u1.rar", {Entry::File("a.txt", "a")}, Volume()}},
       {"refused: u1.rar: one volume of a set: the launcher extracts whole archives only"}},
      {"an entry split across volumes",
       {{"u1.rar", {Entry::File("a.txt", "a"), mkrar::Split(Entry::File("b.txt", "b"), false, true)}}},
       {"refused: u1.rar: \"b.txt\": its data is split across volumes: the launcher extracts whole archives only"}},
      {"a password-protected entry",
       {{"u1.rar", {Entry::File("a.txt", "a"), mkrar::Encrypted(Entry::File("secret.txt", "s"))}}},
       {"refused: u1.rar: \"secret.txt\": needs a password: the launcher extracts no such entry"}},
      {"the launcher's own files",
       {{"u1.rar", {Entry::File("config.INI", "x"), Entry::File("tmpInfo.sig", "x"), Entry::File("qlx-launcher.exe", "x"),
                    Entry::File("unrar.dll", "x"), Entry::File("libunrar.so", "x"), Entry::File("qlx-launcher", "x")}}},
       {"refused: u1.rar: \"config.INI\": names a file the launcher keeps: the update would overwrite its state",
        "refused: u1.rar: \"tmpInfo.sig\": names a file the launcher keeps: the update would overwrite its state",
        "refused: u1.rar: \"qlx-launcher.exe\": names the launcher's own file; pass --new-launcher if this update "
        "brings a new launcher",
        "refused: u1.rar: \"unrar.dll\": names the launcher's own file; pass --new-launcher if this update brings a "
        "new launcher",
        "refused: u1.rar: \"libunrar.so\": names the launcher's own file; pass --new-launcher if this update brings "
        "a new launcher",
        "refused: u1.rar: \"qlx-launcher\": names the launcher's own file; pass --new-launcher if this update brings "
        "a new launcher"}},
      {"a new launcher, said so",
       {{"u1.rar", {Entry::File("qlx-launcher.exe", "x"), Entry::File("unrar.dll", "x"), Entry::File("tmpDownload.ini", "x")}}},
       {"refused: u1.rar: \"tmpDownload.ini\": names a file the launcher keeps: the update would overwrite its state"},
       NewLauncher()},
      {"folders named like the launcher's own files, either platform's, in any case",
       {{"u1.rar", {Entry::File("tmpInfo.dat/x.txt", "x"), Entry::File("QLX-LAUNCHER.QLX-OLD/x.txt", "x"),
                    Entry::Folder("tmpLauncher.ini"), Entry::File("unrar.dll.qlx-old/a/x.txt", "x"),
                    Entry::File("Confianca.ini/x.txt", "x"), Entry::File("unrar.dll/x.txt", "x"),
                    Entry::File(".Config.ini.new/x.txt", "x"), Entry::File("data/tmpInfo.dat/x.txt", "the game's")}}},
       {"refused: u1.rar: \"tmpInfo.dat/x.txt\": makes a folder \"tmpInfo.dat\"" + kOwnFolder,
        "refused: u1.rar: \"QLX-LAUNCHER.QLX-OLD/x.txt\": makes a folder \"QLX-LAUNCHER.QLX-OLD\"" + kOwnFolder,
        "refused: u1.rar: \"tmpLauncher.ini\": makes a folder \"tmpLauncher.ini\"" + kOwnFolder,
        "refused: u1.rar: \"unrar.dll.qlx-old/a/x.txt\": makes a folder \"unrar.dll.qlx-old\"" + kOwnFolder,
        "refused: u1.rar: \"Confianca.ini/x.txt\": makes a folder \"Confianca.ini\"" + kOwnFolder,
        "refused: u1.rar: \"unrar.dll/x.txt\": makes a folder \"unrar.dll\"" + kOwnFolder,
        "refused: u1.rar: \".Config.ini.new/x.txt\": makes a folder \".Config.ini.new\"" + kOwnFolder},
       NewLauncher()},
      {"data that fails its check",
       {{"u1.rar", {Entry::File("a.txt", "good"), Entry::File("b.txt", "broken data")}, CorruptData(1)}},
       {"refused: u1.rar: \"b.txt\": fails its check: players see \"CRC error\""}},
  };
  return cases;
}

// The line as the operator sees it, with '/' between folders: the Windows
// RAR library gives names and link targets with the system's '\\'.
std::string Line(const publish::Problem& problem) {
  // On Windows every backslash in the line becomes '/', link targets included: "links\bad_link"
  // and "..\..\missing" are compared as "links/bad_link" and "../../missing".
  std::string line = publish::ProblemLine(problem);
  if (IsPathSeparator('\\'))
    for (char& c : line)
      if (c == '\\') c = '/';
  return line;
}

// The parameter is the provider's name, so each TEST_P runs once with libarchive and once with
// libunrar.
class PublishCheck : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == kLibunrar) {
      // QLX_UNRAR_LIBRARY is a path set by the build. When nothing is there, the libunrar runs are
      // skipped instead of failing.
      if (!fs::exists(QLX_UNRAR_LIBRARY))
        GTEST_SKIP() << "the UnRAR library is not at " << QLX_UNRAR_LIBRARY << " (the shared folder is not beside the checkout)";
      // LoadUnrar runs first and UseUtf8CharacterType second, so the character-type call comes
      // after the library has been loaded.
      library = archive::LoadUnrar({QLX_UNRAR_LIBRARY});
      archive::UseUtf8CharacterType();
    } else {
      try {
        // MakeFallbackLibrary throws Failure where the platform has no second provider, as on
        // Windows. GTEST_SKIP in SetUp stops the test body from running, so the null library is
        // never used.
        library = archive::MakeFallbackLibrary();
      } catch (const Failure& none) {
        GTEST_SKIP() << "no second RAR provider on this platform: " << none.what();
      }
    }
  }
  // Owned by the fixture for one test. It stays null when SetUp skipped.
  std::unique_ptr<archive::Library> library;
};

TEST_P(PublishCheck, EachArchiveGivesTheLineTheOperatorSees) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each row, so one row's archives are never listed or compared by another
    // row.
    test::TempDir dir("qlx-check");
    std::vector<std::string> names;
    // The archives are written and named in update order. The cross-archive lines ("of u1.rar")
    // come from comparing each archive with the updates before it in this list.
    for (const Archive& a : c.archives) {
      mkrar::WriteArchive(dir / a.name, a.entries, a.options);
      names.push_back(a.name);
    }
    std::vector<std::string> lines;
    for (const auto& problem : publish::CheckArchives(*library, dir.path(), names, c.options)) {
      std::string line = Line(problem);
      // The scratch path of a link differs per run.
      const auto link = line.find("passes through the link ");
      if (link != std::string::npos) {
        const auto start = link + std::string("passes through the link ").size();
        line.replace(start, line.find(' ', start) - start, "LINK");
      }
      lines.push_back(line);
    }
    // The whole vectors are compared, so an extra line, a missing line or lines in another order
    // all fail, and the SCOPED_TRACE names the row.
    EXPECT_EQ(lines, c.lines);
  }
}

// The real archiver's archives (../shared/fixtures/rar): what each provider
// gives the operator. libarchive cannot read a solid RAR 4 archive: a Linux
// player without libunrar could not either, and the operator is told.
TEST_P(PublishCheck, TheRealArchiversArchives) {
  // QLX_RAR_FIXTURES is a folder set by the build. When it is absent, both providers skip this
  // test.
  if (!fs::exists(QLX_RAR_FIXTURES)) GTEST_SKIP() << "no " << QLX_RAR_FIXTURES << " (the shared folder is not beside the checkout)";
  // Holds the same text as kRefusedUpdate.
  const std::string outside = ": the launcher refuses the update";
  struct Fixture {
    std::string file;
    std::vector<std::string> lines;
  };
  // "rar5-hlink.rar" and "rar5-solid.rar" pass on both providers. Only "rar3-solid.rar" differs
  // between providers: libarchive's listing of it stops early, and the line gives the message
  // players would see.
  const std::vector<Fixture> fixtures = {
      {"rar5-hpsw.rar", {"refused: rar5-hpsw.rar: needs a password (its headers are encrypted): the launcher extracts no such archive"}},
      {"rar5-psw.rar", {"refused: rar5-psw.rar: \"stest1.txt\": needs a password: the launcher extracts no such entry",
                        "refused: rar5-psw.rar: \"stest2.txt\": needs a password: the launcher extracts no such entry"}},
      {"rar3-vols.part1.rar", {"refused: rar3-vols.part1.rar: one volume of a set: the launcher extracts whole archives only"}},
      {"rar5-evil-symlink-traversal.rar",
       {"refused: rar5-evil-symlink-traversal.rar: \"up\": link to .. points outside the program folder" + outside}},
      {"rar3-symlink-unix.rar",
       {"refused: rar3-symlink-unix.rar: \"data_link\": " + kLink,
        "refused: rar3-symlink-unix.rar: \"random_link\": link to ../random123 points outside the program folder" + outside}},
      {"rar5-symlink-win.rar",
       {"refused: rar5-symlink-win.rar: \"links/bad_link\": link to ../../missing points outside the program folder" + outside,
        "refused: rar5-symlink-win.rar: \"links/file_link\": " + kLink,
        "refused: rar5-symlink-win.rar: \"links/dir_junction\": a junction" + outside,
        "refused: rar5-symlink-win.rar: \"links/dir_link\": " + kLink}},
      {"rar5-hlink.rar", {}},
      {"rar5-solid.rar", {}},
      {"rar3-solid.rar",
       GetParam() == kLibunrar
           ? std::vector<std::string>{}
           : std::vector<std::string>{"refused: rar3-solid.rar: its listing through libarchive ends early: players see "
                                      "\"Unknown archive format\""}},
  };
  // Each fixture is checked alone, with default options, so no line compares one fixture with
  // another.
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.file);
    std::vector<std::string> lines;
    for (const auto& problem : publish::CheckArchives(*library, QLX_RAR_FIXTURES, {f.file}, {}))
      lines.push_back(Line(problem));
    EXPECT_EQ(lines, f.lines);
  }
}

// The lambda names each instance by its parameter, for example
// Providers/PublishCheck.TheRealArchiversArchives/libunrar.
INSTANTIATE_TEST_SUITE_P(Providers, PublishCheck, ::testing::Values(kLibarchive, kLibunrar),
                         [](const auto& provider) { return provider.param; });

// Only names are checked here, so no archive files are written. "u1.rar" and "setup.exe.rar" give
// no line. "Nul .rar" is refused as a device name, not under the address rule, even though it
// holds a blank. Each refused name gives one line, in input order.
TEST(PublishCheckNames, ArchiveNamesTheLauncherRefuses) {
  const std::string refused = "an archive name the launcher refuses (a device or program name, or characters no "
                              "file name holds)";
  const std::string address = "use only letters, digits, '.', '_' and '-' (the name is part of an address), not "
                              "first a '.' or '-'";
  std::vector<std::string> lines;
  for (const auto& p :
       publish::CheckArchiveNames({"u1.rar", "aux.rar", "COM1.rar", "Nul .rar", "u 2.rar", "-u3.rar", "setup.exe.rar"}))
    lines.push_back(publish::ProblemLine(p));
  EXPECT_EQ(lines, (std::vector<std::string>{"refused: aux.rar: " + refused, "refused: COM1.rar: " + refused,
                                             "refused: Nul .rar: " + refused, "refused: u 2.rar: " + address,
                                             "refused: -u3.rar: " + address}));
}

}  // namespace
}  // namespace qlx
