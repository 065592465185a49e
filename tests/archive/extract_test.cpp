// Real archives, made by mkrar or taken from the shared fixtures, extracted
// through the libarchive provider.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "tests/support/fake_runtime.h"
#include "tools/mkrar/mkrar.h"
#include "archive/extract.h"
#include "archive/rar_library.h"
#include "tests/support/temp_dir.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using mkrar::Entry;

// Every path below `root`, relative, folders marked with a trailing '/', links with " -> target".
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) rel += " -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) rel += "/";
    out.insert(rel);
  }
  return out;
}

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(game);
    archive::UseLibraryForTesting(library.get());
  }
  void TearDown() override { archive::UseLibraryForTesting(nullptr); }

  std::string Make(const std::vector<Entry>& entries, const mkrar::Options& options = {}) {
    mkrar::WriteArchive(archive, entries, options);
    return archive;
  }

  // Runs the extraction: "ok", "message: <the message for the player>", or
  // the failure's kind name and detail.
  std::string Extract(std::int32_t mode = qlx::archive::kModeExtract, const std::string& path = "") {
    try {
      qlx::archive::ExtractArchive(mode, path.empty() ? archive : path, "");
      return "ok";
    } catch (const archive::ExtractionFailure& f) {
      return "message: " + f.message();
    } catch (const Failure& f) {
      return f.what();
    }
  }

  // Everything in the game folder but the archive itself.
  std::set<std::string> Extracted() {
    auto t = Tree(game);
    t.erase("upd.rar");
    return t;
  }

  std::unique_ptr<archive::Library> library = archive::MakeLibarchiveLibrary();
  test::TempDir top{"qlx-extract"};
  std::string game = top / "game";  // the program folder; its parent must stay untouched
  test::FakeRuntime rt{game};
  std::string archive = game + "/upd.rar";
};

TEST_F(ExtractTest, FilesFoldersAndCommentLandInTheProgramFolder) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
  mkrar::Options options;
  options.comment = "Atualização 2: mapas novos";
  Make({Entry::Folder("Maps"), Entry::File("Maps/Ilha.map", big), Entry::File("Leia-me.txt", "olá\r\n"),
        Entry::File("vazio.dat", ""), Entry::Folder("Maps/Vazia"), Entry::File("Sons/música/tema.ogg", "ogg"),
        Entry::Symlink("atalho", "Leia-me.txt"), Entry::File("Maps/" + std::string(250, 'n'), "long name")},
       options);

  // The process's current folder is elsewhere: nothing may land there.
  test::TempDir cwd{"qlx-cwd"};
  const fs::path previous = fs::current_path();
  fs::current_path(cwd.path());
  const std::string result = Extract();
  fs::current_path(previous);

  EXPECT_EQ(result, "ok");
  EXPECT_EQ(Extracted(), (std::set<std::string>{"Maps/", "Maps/Ilha.map", "Maps/Vazia/", "Leia-me.txt",
                                                "vazio.dat", "Sons/", "Sons/música/", "Sons/música/tema.ogg",
                                                "atalho -> Leia-me.txt", "Maps/" + std::string(250, 'n')}));
  EXPECT_TRUE(test::ReadFile(game + "/Maps/Ilha.map") == big);
  EXPECT_EQ(test::ReadFile(game + "/Leia-me.txt"), "olá\r\n");
  EXPECT_EQ(test::ReadFile(game + "/vazio.dat"), "");
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_EQ(rt.boxes[0].text, *options.comment);
  EXPECT_EQ(rt.boxes[0].title, "Comment");
  EXPECT_TRUE(Tree(cwd.path()).empty());
}

TEST_F(ExtractTest, TestAndListModesWriteNothing) {
  Make({Entry::Folder("Maps"), Entry::File("Maps/a.map", "aaaa"), Entry::File("b.txt", "b")});
  for (std::int32_t mode : {qlx::archive::kModeTest, qlx::archive::kModeList}) {
    EXPECT_EQ(Extract(mode), "ok") << mode;
    EXPECT_TRUE(Extracted().empty()) << mode;
  }
}

TEST_F(ExtractTest, EntriesInAnotherLetterCaseReplaceTheExistingFiles) {
  fs::create_directories(game + "/Data/Textures");
  test::WriteFile(game + "/Data/Textures/Sky.dds", "old sky");
  Make({Entry::Folder("DATA"), Entry::File("data/textures/SKY.DDS", "new sky"), Entry::File("DATA/new.txt", "n")});
  EXPECT_EQ(Extract(), "ok");
  EXPECT_EQ(Extracted(), (std::set<std::string>{"Data/", "Data/Textures/", "Data/Textures/Sky.dds", "Data/new.txt"}));
  EXPECT_EQ(test::ReadFile(game + "/Data/Textures/Sky.dds"), "new sky");
}

TEST_F(ExtractTest, CorruptDataLeavesTheInstalledFileWhole) {
  test::WriteFile(game + "/game.dat", "the installed version");
  mkrar::Options options;
  options.corrupt_data = 1;
  Make({Entry::File("first.txt", "first"), Entry::File("game.dat", std::string(100000, 'n'))}, options);
  EXPECT_EQ(Extract(), "message: CRC error");
  EXPECT_EQ(test::ReadFile(game + "/game.dat"), "the installed version");
  EXPECT_EQ(Extracted(), (std::set<std::string>{"first.txt", "game.dat"})) << "no temporary file stays behind";
  EXPECT_EQ(Extract(qlx::archive::kModeTest), "message: CRC error") << "test mode checks the data too";
}

TEST_F(ExtractTest, AnExtractionEndedMidFileLeavesTheInstalledFileWhole) {
  test::WriteFile(game + "/small.txt", "old small");
  test::WriteFile(game + "/game.dat", "the installed version");
  const std::string big(4 * 1024 * 1024, 'n');
  Make({Entry::File("small.txt", "new small"), Entry::File("game.dat", big)});

  // A child process extracts it and dies of SIGXFSZ once a file passes 1 MiB.
  std::vector<std::string> args = {QLX_EXTRACT_CHILD, game, archive, std::to_string(1024 * 1024)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;

  EXPECT_EQ(test::ReadFile(game + "/small.txt"), "new small");
  const std::string after = test::ReadFile(game + "/game.dat");
  EXPECT_TRUE(after == "the installed version") << "a half-written file of " << after.size() << " bytes under its name";

  // The next attempt (the next start of the launcher) completes and leaves nothing behind.
  EXPECT_EQ(Extract(), "ok");
  EXPECT_TRUE(test::ReadFile(game + "/game.dat") == big);
  EXPECT_EQ(Extracted(), (std::set<std::string>{"small.txt", "game.dat"}));
}

TEST_F(ExtractTest, BrokenHeaderIsReported) {
  mkrar::Options options;
  options.corrupt_header_crc = 1;
  Make({Entry::File("a.txt", "a"), Entry::File("b.txt", "b")}, options);
  EXPECT_EQ(Extract(), "message: File header broken");
}

TEST_F(ExtractTest, AFileThatIsNotAnArchiveIsDeletedAndReported) {
  test::WriteFile(archive, "<html>404 Not Found</html>");
  EXPECT_EQ(Extract(), "message: " + archive + " não é um arquivo .RAR");
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_FALSE(test::Exists(archive));
}

TEST_F(ExtractTest, AMissingArchiveFailsWithoutAMessage) {
  EXPECT_NE(Extract().find("File not found"), std::string::npos);
  EXPECT_TRUE(rt.boxes.empty());
}

TEST_F(ExtractTest, ATruncatedDownloadIsNeverASuccess) {
  Make({Entry::File("a.bin", std::string(50000, 'a')), Entry::File("b.bin", std::string(50000, 'b'))});
  const std::string whole = test::ReadFile(archive);
  for (std::size_t keep : {whole.size() - 1, whole.size() - 10, whole.size() / 2, std::size_t{100}, std::size_t{20}}) {
    test::WriteFile(archive, whole.substr(0, keep));
    EXPECT_NE(Extract(), "ok") << "kept " << keep << " of " << whole.size() << " bytes";
  }
}

TEST_F(ExtractTest, HostileEntriesLandNowhereAndFailTheArchive) {
  struct Case { std::vector<Entry> entries; };
  const std::vector<std::vector<Entry>> cases = {
      {Entry::File("../x", "x")},
      {Entry::File("/tmp/qlx-abs-" + std::to_string(::getpid()), "x")},
      {Entry::File("a/../../x", "x")},
      {Entry::File("a\\..\\..\\x", "x")},
      {Entry::File("C:\\x", "x")},
      {Entry::File("ok.txt:stream", "x")},
      {Entry::Symlink("up", ".."), Entry::File("up/pwned.txt", "x")},
      {Entry::Symlink("etc", "/etc"), Entry::File("etc/pwned.txt", "x")},
      {Entry::Folder("d"), Entry::Symlink("d/l", "../.."), Entry::File("d/l/pwned.txt", "x")},
      {Entry::Folder("d"), Entry::Symlink("d/back", ".."), Entry::Symlink("hop", "d/back/../.."),
       Entry::File("hop/pwned.txt", "x")},
  };
  for (const auto& entries : cases) {
    SCOPED_TRACE(entries.back().name);
    std::vector<Entry> with_good = entries;
    with_good.push_back(Entry::File("good.txt", "good"));
    Make(with_good);
    const std::string result = Extract();
    EXPECT_NE(result.find("Archive failed"), std::string::npos) << result;
    EXPECT_NE(result.find("refused entry"), std::string::npos) << result;
    EXPECT_EQ(Tree(top.path()).count("x"), 0u);
    EXPECT_EQ(Tree(top.path()).count("pwned.txt"), 0u);
    for (const auto& path : Tree(top.path())) EXPECT_EQ(path.rfind("game", 0), 0u) << path << " landed outside";
    EXPECT_FALSE(test::Exists("/tmp/qlx-abs-" + std::to_string(::getpid())));
    EXPECT_EQ(test::ReadFile(game + "/good.txt"), "good") << "safe entries are still extracted";
    for (auto it = fs::recursive_directory_iterator(game); it != fs::recursive_directory_iterator(); ++it) {
      EXPECT_EQ(it->path().string().find(".qlx-"), std::string::npos) << it->path();
      if (it->is_symlink()) {
        const std::string resolved = fs::weakly_canonical(it->path()).string();
        EXPECT_EQ(resolved.rfind(game, 0), 0u) << it->path() << " points to " << resolved;
      }
    }
    fs::remove_all(game);
    fs::create_directory(game);
  }
}

TEST_F(ExtractTest, APreexistingLinkOutsideIsNotWrittenThrough) {
  fs::create_directory(top / "elsewhere");
  fs::create_directory_symlink(top / "elsewhere", game + "/Saves");
  Make({Entry::File("saves/slot1.sav", "x")});
  EXPECT_NE(Extract().find("refused entry"), std::string::npos);
  EXPECT_TRUE(Tree(top / "elsewhere").empty());
}

// The shared fixtures: archives made by the real archiver.
class FixtureTest : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    if (!fs::is_directory(QLX_RAR_FIXTURES)) GTEST_SKIP() << "no fixtures at " << QLX_RAR_FIXTURES << " (the shared folder is not beside the checkout)";
  }
  // The fixture as the downloaded archive (the shared copies are read-only).
  void Fixture(const std::string& name) {
    fs::copy_file(std::string(QLX_RAR_FIXTURES) + "/" + name, archive, fs::copy_options::overwrite_existing);
    fs::permissions(archive, fs::perms::owner_write, fs::perm_options::add);
  }
  // Extracts the fixture with bsdtar as well; both trees must be equal.
  void ExpectLikeBsdtar(const std::string& name) {
    SCOPED_TRACE(name);
    Fixture(name);
    EXPECT_EQ(Extract(), "ok");
    test::TempDir expected{"qlx-bsdtar"};
    const std::string command = "LC_ALL=C.UTF-8 bsdtar -xf '" + std::string(QLX_RAR_FIXTURES) + "/" + name + "' -C '" + expected.path() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto want = Tree(expected.path());
    EXPECT_EQ(Extracted(), want);
    for (const auto& path : want) {
      if (fs::is_regular_file(fs::symlink_status(expected / path))) {
        EXPECT_EQ(test::ReadFile(game + "/" + path), test::ReadFile(expected / path)) << path;
      }
    }
    fs::remove_all(game);
    fs::create_directory(game);
  }
};

TEST_F(FixtureTest, CompressedSolidRar5Rar4AndUnicodeNames) {
  for (const char* name : {"rar5-solid.rar", "rar5-solid-qo.rar", "rar5-quick-open.rar", "rar5-times.rar",
                           "rar5-subdirs.rar", "rar3-subdirs.rar", "seektest.rar", "rar3-versions.rar",
                           "ctime0.rar", "rar5-hlink.rar", "rar5-crc.rar", "rar5-blake.rar"}) {
    ExpectLikeBsdtar(name);
  }
}

TEST_F(FixtureTest, TheCommentOfTheRealArchiverIsShown) {
  Fixture("rar5-crc.rar");
  EXPECT_EQ(Extract(qlx::archive::kModeList), "ok");
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_EQ(rt.boxes[0].text.rfind("RAR5 archive - crc", 0), 0u) << rt.boxes[0].text;
  EXPECT_EQ(rt.boxes[0].title, "Comment");
}

TEST_F(FixtureTest, FileCopiesGetTheDataOfTheirOriginal) {
  // libarchive itself extracts these copies as empty files.
  Fixture("rar5-dups.rar");
  EXPECT_EQ(Extract(), "ok");
  const std::string original = test::ReadFile(game + "/stest1.txt");
  EXPECT_EQ(original.size(), 2048u);
  for (int i = 2; i <= 9; ++i) EXPECT_EQ(test::ReadFile(game + "/stest" + std::to_string(i) + ".txt"), original) << i;
}

TEST_F(FixtureTest, WhatLibarchiveCannotReadFailsTheCall) {
  // Solid RAR 4 and encrypted entries: libarchive reads neither; the update must not count as applied.
  for (const char* name : {"unicode.rar", "rar3-solid.rar", "rar5-hpsw.rar", "rar5-psw.rar"}) {
    SCOPED_TRACE(name);
    Fixture(name);
    EXPECT_NE(Extract(), "ok");
  }
}

TEST_F(FixtureTest, SymlinkTraversalFixture) {
  Fixture("rar5-evil-symlink-traversal.rar");
  EXPECT_NE(Extract().find("refused entry"), std::string::npos);
  for (const auto& path : Tree(top.path())) EXPECT_EQ(path.rfind("game", 0), 0u) << path << " landed outside";
}

}  // namespace
}  // namespace qlx
