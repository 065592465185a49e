// Real archives, made by mkrar or taken from the shared fixtures, extracted
// through each provider: libarchive, and the real UnRAR library from the shared
// folder (skipped, saying why, when it is absent).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "archive/extract.h"
#include "archive/rar_library.h"
#include "tests/support/fake_runtime.h"
#include "tests/support/temp_dir.h"
#include "tools/mkrar/mkrar.h"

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

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kLibarchive = "libarchive";
const std::string kLibunrar = "libunrar";

class ExtractTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    fs::create_directory(game);
    if (GetParam() == kLibunrar) {
      if (!fs::exists(QLX_UNRAR_LIBRARY))
        GTEST_SKIP() << "the UnRAR library is not at " << QLX_UNRAR_LIBRARY << " (the shared folder is not beside the checkout)";
      library = archive::LoadUnrar({QLX_UNRAR_LIBRARY});
      archive::UseUtf8CharacterType();
    } else {
      library = archive::MakeLibarchiveLibrary();
    }
    archive::UseLibraryForTesting(library.get());
  }
  void TearDown() override { archive::UseLibraryForTesting(nullptr); }

  bool Unrar() const { return GetParam() == kLibunrar; }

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
      if (f.kind() == ErrorKind::DiskFull) return "no room: " + std::to_string(f.needed_bytes()) + " bytes";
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

  // Nothing below the test's folder lies outside the game folder, but for `allowed`.
  void ExpectNothingOutside(const std::set<std::string>& allowed = {}) {
    for (const auto& path : Tree(top.path()))
      if (path.rfind("game", 0) != 0 && allowed.count(path) == 0) ADD_FAILURE() << path << " landed outside";
  }

  void Reset() {
    fs::remove_all(game);
    fs::create_directory(game);
  }

  std::unique_ptr<archive::Library> library;
  test::TempDir top{"qlx-extract"};
  std::string game = top / "game";  // the program folder; its parent must stay untouched
  test::FakeRuntime rt{game};
  std::string archive = game + "/upd.rar";
};

INSTANTIATE_TEST_SUITE_P(Providers, ExtractTest, ::testing::Values(kLibarchive, kLibunrar),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

TEST_P(ExtractTest, FilesFoldersAndCommentLandInTheProgramFolder) {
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

TEST_P(ExtractTest, TestAndListModesWriteNothing) {
  Make({Entry::Folder("Maps"), Entry::File("Maps/a.map", "aaaa"), Entry::File("b.txt", "b")});
  for (std::int32_t mode : {qlx::archive::kModeTest, qlx::archive::kModeList}) {
    EXPECT_EQ(Extract(mode), "ok") << mode;
    EXPECT_TRUE(Extracted().empty()) << mode;
  }
}

TEST_P(ExtractTest, EntriesInAnotherLetterCaseReplaceTheExistingFiles) {
  fs::create_directories(game + "/Data/Textures");
  test::WriteFile(game + "/Data/Textures/Sky.dds", "old sky");
  Make({Entry::Folder("DATA"), Entry::File("data/textures/SKY.DDS", "new sky"), Entry::File("DATA/new.txt", "n")});
  EXPECT_EQ(Extract(), "ok");
  EXPECT_EQ(Extracted(), (std::set<std::string>{"Data/", "Data/Textures/", "Data/Textures/Sky.dds", "Data/new.txt"}));
  EXPECT_EQ(test::ReadFile(game + "/Data/Textures/Sky.dds"), "new sky");
}

TEST_P(ExtractTest, CorruptDataLeavesTheInstalledFileWhole) {
  test::WriteFile(game + "/game.dat", "the installed version");
  mkrar::Options options;
  options.corrupt_data = 1;
  Make({Entry::File("first.txt", "first"), Entry::File("game.dat", std::string(100000, 'n'))}, options);
  EXPECT_EQ(Extract(), "message: CRC error");
  EXPECT_EQ(test::ReadFile(game + "/game.dat"), "the installed version");
  EXPECT_EQ(Extracted(), (std::set<std::string>{"first.txt", "game.dat"})) << "no temporary file stays behind";
  EXPECT_EQ(Extract(qlx::archive::kModeTest), "message: CRC error") << "test mode checks the data too";
}

TEST_P(ExtractTest, AnExtractionEndedMidFileLeavesTheInstalledFileWhole) {
  test::WriteFile(game + "/small.txt", "old small");
  test::WriteFile(game + "/game.dat", "the installed version");
  const std::string big(8 * 1024 * 1024, 'n');
  Make({Entry::File("small.txt", "new small"), Entry::File("game.dat", big)});

  // A child process extracts it and dies once the entry being written passes 1 MiB.
  std::vector<std::string> args = {QLX_EXTRACT_CHILD, game, archive, std::to_string(1024 * 1024)};
  if (Unrar()) args.push_back(QLX_UNRAR_LIBRARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == (Unrar() ? SIGKILL : SIGXFSZ)) << "status " << status;

  EXPECT_EQ(test::ReadFile(game + "/small.txt"), "new small");
  const std::string after = test::ReadFile(game + "/game.dat");
  EXPECT_TRUE(after == "the installed version") << "a half-written file of " << after.size() << " bytes under its name";

  // The next attempt (the next start of the launcher) completes and leaves nothing behind.
  EXPECT_EQ(Extract(), "ok");
  EXPECT_TRUE(test::ReadFile(game + "/game.dat") == big);
  EXPECT_EQ(Extracted(), (std::set<std::string>{"small.txt", "game.dat"}));
}

TEST_P(ExtractTest, TheWindowIsPumpedBetweenEntriesAndWithinALargeOne) {
  const std::string big(12 * 1024 * 1024 + 5, 'p');
  std::vector<Entry> entries;
  for (int i = 0; i < 20; ++i) entries.push_back(Entry::File("small/" + std::to_string(i) + ".txt", std::to_string(i)));
  entries.push_back(Entry::File("big.pak", big));
  Make(entries);
  // The size of the entry being written at each pump that finds it begun.
  std::vector<std::uintmax_t> during;
  rt.on_pump = [&] {
    std::error_code ec;
    const auto size = fs::file_size(game + "/.qlx-part", ec);
    if (!ec && size > 0) during.push_back(size);
  };
  EXPECT_EQ(Extract(), "ok");
  rt.on_pump = nullptr;
  EXPECT_GE(rt.pumps, 21) << "at least once per entry";
  // libarchive hands over a MiB at a time here, the UnRAR library 4 MiB.
  EXPECT_GE(std::count_if(during.begin(), during.end(), [&](std::uintmax_t size) { return size < big.size(); }), 2)
      << "pumped within the large entry";
  EXPECT_TRUE(test::ReadFile(game + "/big.pak") == big);
}

TEST_P(ExtractTest, AWindowClosedInTheMiddleOfAnEntryLeavesTheInstalledFileWhole) {
  test::WriteFile(game + "/big.pak", "the installed version");
  const std::string big(12 * 1024 * 1024, 'q');
  Make({Entry::File("first.txt", "first"), Entry::File("big.pak", big), Entry::File("last.txt", "last")});
  // The player closes the window once 2 MiB of the large entry are written:
  // the close ends the program inside the pump (here: ProgramEnded unwinds).
  rt.on_pump = [&] {
    std::error_code ec;
    if (fs::file_size(game + "/.qlx-part", ec) >= 2 * 1024 * 1024 && !ec) rt.EndProgram(0);
  };
  EXPECT_THROW(qlx::archive::ExtractArchive(qlx::archive::kModeExtract, archive, ""), ProgramEnded);
  rt.on_pump = nullptr;
  EXPECT_EQ(test::ReadFile(game + "/big.pak"), "the installed version");
  EXPECT_EQ(Extracted(), (std::set<std::string>{"first.txt", "big.pak"})) << "nothing half-written, nothing after";
  // The next start applies the update again.
  EXPECT_EQ(Extract(), "ok");
  EXPECT_TRUE(test::ReadFile(game + "/big.pak") == big);
  EXPECT_EQ(test::ReadFile(game + "/last.txt"), "last");
}

TEST_P(ExtractTest, BrokenHeaderIsReported) {
  mkrar::Options options;
  options.corrupt_header_crc = 1;
  Make({Entry::File("a.txt", "a"), Entry::File("b.txt", "b")}, options);
  EXPECT_EQ(Extract(), "message: File header broken");
}

TEST_P(ExtractTest, AFileThatIsNotAnArchiveIsDeletedAndReported) {
  test::WriteFile(archive, "<html>404 Not Found</html>");
  EXPECT_EQ(Extract(), "message: " + archive + " não é um arquivo .RAR");
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_FALSE(test::Exists(archive));
}

TEST_P(ExtractTest, AMissingArchiveFailsWithoutAMessage) {
  EXPECT_NE(Extract().find("File not found"), std::string::npos);
  EXPECT_TRUE(rt.boxes.empty());
}

TEST_P(ExtractTest, ATruncatedDownloadIsNeverASuccess) {
  Make({Entry::File("a.bin", std::string(50000, 'a')), Entry::File("b.bin", std::string(50000, 'b'))});
  const std::string whole = test::ReadFile(archive);
  for (std::size_t keep : {whole.size() - 1, whole.size() - 10, whole.size() / 2, std::size_t{100}, std::size_t{20}}) {
    test::WriteFile(archive, whole.substr(0, keep));
    EXPECT_NE(Extract(), "ok") << "kept " << keep << " of " << whole.size() << " bytes";
  }
}

TEST_P(ExtractTest, HostileEntriesLandNowhereAndFailTheArchive) {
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
      // A link the archive makes is never gone through, even one that stays inside.
      {Entry::Folder("d"), Entry::Symlink("d/back", ".."), Entry::File("d/back/pwned.txt", "x")},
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
    EXPECT_EQ(Tree(game).count("pwned.txt"), 0u);
    ExpectNothingOutside();
    EXPECT_FALSE(test::Exists("/tmp/qlx-abs-" + std::to_string(::getpid())));
    EXPECT_EQ(test::ReadFile(game + "/good.txt"), "good") << "safe entries are still extracted";
    for (auto it = fs::recursive_directory_iterator(game); it != fs::recursive_directory_iterator(); ++it) {
      EXPECT_EQ(it->path().string().find(".qlx-"), std::string::npos) << it->path();
      if (it->is_symlink()) {
        const std::string resolved = fs::weakly_canonical(it->path()).string();
        EXPECT_EQ(resolved.rfind(game, 0), 0u) << it->path() << " points to " << resolved;
      }
    }
    Reset();
  }
}

// What each archive below must come to. "ok": extracted; "message: <start>":
// ended with a message for the player that starts so; "refused: <part>": the
// archive failed (the update is not recorded) with this among its reasons.
struct Case {
  std::string what;
  std::vector<Entry> entries;
  mkrar::Options options;
  std::string expected;
  std::set<std::string> tree;                       // the game folder afterwards
  std::function<void(const std::string& top)> before;  // prepares the folders
  std::function<void(const std::string& top)> check;   // more to check afterwards
};

// The RAR 4 layout (the archiver's 2.9 format), whose links store their
// target as data: the UnRAR library reports them without it.
mkrar::Options Rar4() {
  mkrar::Options o;
  o.format = 4;
  return o;
}

mkrar::Options Volume(int number, bool more) {
  mkrar::Options o;
  o.volume = number;
  o.more_volumes = more;
  return o;
}

std::vector<Case> Cases(const std::string& archive) {
  const std::string volume = "message: " + archive + " é uma parte de um arquivo dividido em volumes";
  const std::string protected_ = "message: O arquivo " + archive + " está protegido por senha e não pode ser extraído.";
  const std::string long_component(280, 'x');
  const std::string e_acute = "é";
  return {
      // Data that ends before the size the header declares: a failure, never zeros.
      {"declared size beyond the data", {Entry::File("a.txt", "a"), Declared(Entry::File("big.bin", "12345"), 200u << 20)},
       {}, "message: CRC error", {"a.txt"}, nullptr, nullptr},
      {"declared size beyond the disk", {Entry::File("a.txt", "a"), Declared(Entry::File("big.bin", "12345"), std::uint64_t{1} << 50)},
       {}, "no room: 1125899906842625 bytes", {}, nullptr, nullptr},
      // One volume of a set: refused before anything is written.
      {"first volume", {Entry::File("a.txt", "a"), Split(Entry::File("b.bin", "bbbb"), false, true)}, Volume(1, true),
       volume, {}, nullptr, nullptr},
      {"middle volume", {Split(Entry::File("b.bin", "bbbb"), true, true)}, Volume(2, true), volume, {}, nullptr, nullptr},
      {"last volume of whole entries", {Entry::File("c.txt", "c")}, Volume(3, false), volume, {}, nullptr, nullptr},
      {"split entry without the volume mark", {Entry::File("a.txt", "a"), Split(Entry::File("b.bin", "bb"), false, true)},
       {}, volume, {}, nullptr, nullptr},
      // Whole names: too long for the file system is refused, never cut.
      {"two long names that share their first 259 bytes",
       {Entry::File("assets/" + long_component + "/a.dat", "A"), Entry::File("assets/" + long_component + "/b.dat", "B"),
        Entry::File("ok.txt", "ok")},
       {}, "refused: a name the file system cannot hold", {"ok.txt"}, nullptr, nullptr},
      {"a name of 1500 characters", {Entry::File(std::string(1500, 'y'), "Y"), Entry::File("ok.txt", "ok")}, {},
       "refused: a name the file system cannot hold", {"ok.txt"}, nullptr, nullptr},
      {"a long name cut inside a character", {Entry::File("d/" + Repeat(e_acute, 130), "E")}, {},
       "refused: a name the file system cannot hold", {}, nullptr, nullptr},
      {"a long name that fits", {Entry::File("d/" + Repeat(e_acute, 127) + "x", "E")}, {}, "ok",
       {"d/", "d/" + Repeat(e_acute, 127) + "x"}, nullptr, nullptr},
      // Hard links and copies: of a file this archive put in the program folder only.
      {"hard link and copy, started elsewhere",
       {Entry::File("data/orig.txt", "original"), Entry::HardLink("data/hl.txt", "data/orig.txt"),
        Entry::FileCopy("copy.txt", "DATA/ORIG.TXT")},
       {}, "ok", {"data/", "data/orig.txt", "data/hl.txt", "copy.txt"}, nullptr,
       [](const std::string& top) {
         for (const char* name : {"game/data/hl.txt", "game/copy.txt"}) {
           EXPECT_EQ(test::ReadFile(top + "/" + name), "original") << name;
           EXPECT_EQ(fs::hard_link_count(top + "/" + name), 1u) << name << " shares its data";
         }
       }},
      {"copy of a file outside", {Entry::File("a.txt", "a"), Entry::FileCopy("stolen.txt", "../outside.txt")}, {},
       "refused: copies ../outside.txt", {"a.txt"},
       [](const std::string& top) { test::WriteFile(top + "/outside.txt", "secret"); }, nullptr},
      {"hard link to a file the archive did not bring", {Entry::HardLink("b.txt", "installed.txt")}, {},
       "refused: copies installed.txt", {"installed.txt"},
       [](const std::string& top) { test::WriteFile(top + "/game/installed.txt", "old"); }, nullptr},
      // Junctions and other links that cannot be made safely.
      {"junction", {Entry::Folder("content"), Entry::Junction("links/j", "/\?\?/C:/Users/x/content"), Entry::File("ok.txt", "ok")},
       {}, "refused: a junction", {"content/", "ok.txt"}, nullptr, nullptr},
      {"junction inside", {Entry::Folder("content"), Entry::Junction("j", "content")}, {}, "refused: a junction",
       {"content/"}, nullptr, nullptr},
      // Password protection, said in so many words.
      {"encrypted entry", {Entry::File("a.txt", "a"), Encrypted(Entry::File("b.txt", "bbbbbbbbbbbbbbbb"))}, {}, protected_,
       {}, nullptr, nullptr},
      // The player's own links are followed; those of the archive are not.
      {"the player's moved data folder", {Entry::File("data/x.pak", "new"), Entry::File("DATA/sub/y.pak", "y")}, {}, "ok",
       {"Data -> " + std::string("../elsewhere")},
       [](const std::string& top) {
         fs::create_directory(top + "/elsewhere");
         fs::create_directory_symlink("../elsewhere", top + "/game/Data");
       },
       [](const std::string& top) {
         EXPECT_EQ(test::ReadFile(top + "/elsewhere/x.pak"), "new");
         EXPECT_EQ(test::ReadFile(top + "/elsewhere/sub/y.pak"), "y");
       }},
      {"a link that climbs out of the player's folder", {Entry::Symlink("data/up", ".."), Entry::File("ok.txt", "ok")},
       {}, "refused: link to .. climbs out of a linked folder", {"Data -> ../elsewhere", "ok.txt"},
       [](const std::string& top) {
         fs::create_directory(top + "/elsewhere");
         fs::create_directory_symlink("../elsewhere", top + "/game/Data");
       },
       [](const std::string& top) { EXPECT_TRUE(Tree(top + "/elsewhere").empty()); }},
      {"a link the archive made, then an entry through it",
       {Entry::Folder("sub"), Entry::Symlink("inner", "sub"), Entry::File("inner/x.txt", "x")}, {},
       "refused: passes through the link", {"sub/", "inner -> sub"}, nullptr, nullptr},
      // RAR 4 links: judged by the target stored as their data, made when it
      // stays inside, refused when it climbs out.
      {"RAR 4 links that stay inside",
       {Entry::File("data.txt", "data"), Entry::Folder("sub"), Entry::Symlink("data_link", "data.txt"),
        Entry::Symlink("sub/up", "../data.txt"), Entry::File("Atualização.txt", "ç")},
       Rar4(), "ok", {"data.txt", "sub/", "data_link -> data.txt", "sub/up -> ../data.txt", "Atualização.txt"}, nullptr,
       [](const std::string& top) { EXPECT_EQ(test::ReadFile(top + "/game/sub/up"), "data"); }},
      {"a RAR 4 link that climbs out", {Entry::Symlink("evil", "../outside.txt"), Entry::File("ok.txt", "ok")}, Rar4(),
       "refused: link to ../outside.txt points outside the program folder", {"ok.txt"}, nullptr, nullptr},
      {"a RAR 4 link to an absolute path", {Entry::File("ok.txt", "ok"), Entry::Symlink("etc", "/etc")}, Rar4(),
       "refused: link to /etc points outside the program folder", {"ok.txt"}, nullptr, nullptr},
      // The temporary name: no collision with an entry.
      {"an entry named like an old temporary file", {Entry::File(".a.qlx-part", "first"), Entry::File("a", "second")},
       {}, "ok", {".a.qlx-part", "a"}, nullptr,
       [](const std::string& top) {
         EXPECT_EQ(test::ReadFile(top + "/game/.a.qlx-part"), "first");
         EXPECT_EQ(test::ReadFile(top + "/game/a"), "second");
       }},
      {"an entry named like the temporary file", {Entry::File(".qlx-part", "x"), Entry::File("ok", "ok")}, {},
       "refused: named like the extraction's temporary file", {"ok"}, nullptr, nullptr},
  };
}

TEST_P(ExtractTest, EveryArchiveEndsRightOrRefused) {
  for (const Case& c : Cases(archive)) {
    SCOPED_TRACE(c.what);
    Reset();
    if (c.before) c.before(top.path());
    Make(c.entries, c.options);
    // Started elsewhere: the current folder holds files of the entries' names.
    test::TempDir cwd{"qlx-cwd"};
    fs::create_directories(cwd / "data");
    test::WriteFile(cwd / "data/orig.txt", "OUTSIDE");
    test::WriteFile(cwd / "installed.txt", "OUTSIDE");
    const fs::path previous = fs::current_path();
    fs::current_path(cwd.path());
    const std::string result = Extract();
    fs::current_path(previous);

    if (c.expected == "ok" || c.expected.rfind("no room: ", 0) == 0) {
      EXPECT_EQ(result, c.expected);
    } else if (c.expected.rfind("message: ", 0) == 0) {
      EXPECT_EQ(result.substr(0, c.expected.size()), c.expected) << result;
    } else {
      EXPECT_NE(result.find("Archive failed"), std::string::npos) << result;
      EXPECT_NE(result.find(c.expected.substr(std::string("refused: ").size())), std::string::npos) << result;
    }
    EXPECT_EQ(Extracted(), c.tree);
    if (c.check) c.check(top.path());
    ExpectNothingOutside({"elsewhere/", "elsewhere/x.pak", "elsewhere/sub/", "elsewhere/sub/y.pak", "outside.txt"});
    EXPECT_EQ(test::ReadFile(cwd / "data/orig.txt"), "OUTSIDE");
    fs::remove_all(top / "elsewhere");
    fs::remove(top / "outside.txt");
  }
}

TEST_P(ExtractTest, ManyEntriesInOneFolder) {
  std::vector<Entry> entries;
  for (int i = 0; i < 3000; ++i) entries.push_back(Entry::File("many/" + std::to_string(i) + ".txt", std::to_string(i)));
  entries.push_back(Entry::File("MANY/2999.TXT", "replaced"));  // the same file in another letter case
  Make(entries);
  EXPECT_EQ(Extract(), "ok");
  EXPECT_EQ(Extracted().size(), 3001u);
  EXPECT_EQ(test::ReadFile(game + "/many/1234.txt"), "1234");
  EXPECT_EQ(test::ReadFile(game + "/many/2999.txt"), "replaced");
}

// The shared fixtures: archives made by the real archiver.
class FixtureTest : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    if (IsSkipped()) return;
    if (!fs::is_directory(QLX_RAR_FIXTURES))
      GTEST_SKIP() << "no fixtures at " << QLX_RAR_FIXTURES << " (the shared folder is not beside the checkout)";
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
    Reset();
  }
};

INSTANTIATE_TEST_SUITE_P(Providers, FixtureTest, ::testing::Values(kLibarchive, kLibunrar),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

TEST_P(FixtureTest, CompressedSolidRar5Rar4AndUnicodeNames) {
  for (const char* name : {"rar5-solid.rar", "rar5-solid-qo.rar", "rar5-quick-open.rar", "rar5-times.rar",
                           "rar5-subdirs.rar", "rar3-subdirs.rar", "seektest.rar", "rar3-versions.rar",
                           "ctime0.rar", "rar5-hlink.rar", "rar5-crc.rar", "rar5-blake.rar"}) {
    ExpectLikeBsdtar(name);
  }
}

TEST_P(FixtureTest, TheCommentOfTheRealArchiverIsShown) {
  Fixture("rar5-crc.rar");
  EXPECT_EQ(Extract(qlx::archive::kModeList), "ok");
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_EQ(rt.boxes[0].text.rfind("RAR5 archive - crc", 0), 0u) << rt.boxes[0].text;
  EXPECT_EQ(rt.boxes[0].title, "Comment");
}

TEST_P(FixtureTest, FileCopiesGetTheDataOfTheirOriginal) {
  // libarchive itself extracts these copies as empty files.
  Fixture("rar5-dups.rar");
  EXPECT_EQ(Extract(), "ok");
  const std::string original = test::ReadFile(game + "/stest1.txt");
  EXPECT_EQ(original.size(), 2048u);
  for (int i = 2; i <= 9; ++i) EXPECT_EQ(test::ReadFile(game + "/stest" + std::to_string(i) + ".txt"), original) << i;
}

TEST_P(FixtureTest, WhatTheProviderCannotReadFailsTheCall) {
  // Solid RAR 4: libarchive reads none; the update must not count as applied.
  for (const char* name : {"unicode.rar", "rar3-solid.rar"}) {
    SCOPED_TRACE(name);
    Fixture(name);
    if (Unrar()) {
      EXPECT_EQ(Extract(), "ok");
      EXPECT_FALSE(Extracted().empty());
    } else {
      EXPECT_NE(Extract(), "ok");
      EXPECT_TRUE(Extracted().empty()) << "the listing finds it unreadable before anything is written";
    }
    Reset();
  }
}

TEST_P(FixtureTest, VolumesOfASetAreRefusedBeforeAnythingIsWritten) {
  for (const char* name : {"rar5-vols.part1.rar", "rar5-vols.part2.rar", "rar5-vols.part3.rar", "rar3-vols.part1.rar",
                           "rar3-vols.part2.rar", "rar3-vols.part3.rar", "rar3-old.rar", "rar3-old.r00",
                           "rar3-old.r01"}) {
    SCOPED_TRACE(name);
    Fixture(name);
    EXPECT_EQ(Extract(), "message: " + archive + " é uma parte de um arquivo dividido em volumes e não pode ser extraído sozinho.");
    EXPECT_TRUE(Extracted().empty());
    Reset();
  }
}

TEST_P(FixtureTest, PasswordProtectedArchivesSaySo) {
  for (const char* name : {"rar5-psw.rar", "rar5-psw-blake.rar", "rar5-hpsw.rar", "rar3-comment-hpsw.rar",
                           "rar3-comment-psw.rar"}) {
    SCOPED_TRACE(name);
    Fixture(name);
    const std::string result = Extract();
    if (!Unrar() && std::string(name) == "rar3-comment-psw.rar") {
      EXPECT_NE(result, "ok") << "solid RAR 4: libarchive reads none of it";
    } else {
      EXPECT_EQ(result, "message: O arquivo " + archive + " está protegido por senha e não pode ser extraído.");
    }
    Extracted().erase("upd.rar");
    auto left = Extracted();
    EXPECT_TRUE(left.empty()) << *left.begin();
    Reset();
  }
}

TEST_P(FixtureTest, LinksOfTheRealArchiver) {
  // Inside: followed; outside, or a junction: refused, and the archive fails.
  Fixture("rar5-symlink-win.rar");
  std::string result = Extract();
  EXPECT_NE(result.find("refused entry \"links/dir_junction\": a junction"), std::string::npos) << result;
  EXPECT_NE(result.find("refused entry \"links/bad_link\""), std::string::npos) << result;
  EXPECT_EQ(Extracted().count("links/dir_junction"), 0u);
  EXPECT_EQ(Extracted().count("links/file_link -> ../content/file.txt"), 1u);
  ExpectNothingOutside();
  Reset();

  // The same links in both layouts (RAR 4 stores a link's target as its data).
  for (const char* name : {"rar5-symlink-unix.rar", "rar3-symlink-unix.rar"}) {
    SCOPED_TRACE(name);
    Fixture(name);
    result = Extract();
    EXPECT_NE(result.find("refused entry \"random_link\": link to ../random123 points outside"), std::string::npos)
        << result;
    EXPECT_EQ(Extracted(), (std::set<std::string>{"data_link -> data.txt", "data.txt"}));
    Reset();
  }

  Fixture("rar5-evil-symlink-traversal.rar");
  EXPECT_NE(Extract().find("refused entry"), std::string::npos);
  ExpectNothingOutside();
}

}  // namespace
}  // namespace qlx
