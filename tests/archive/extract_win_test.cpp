// Extraction through the real 32-bit unrar.dll (from the shared folder; skipped,
// saying why, when it is absent), run under Wine: the archives of the shared
// fixtures, made by the real archiver, and archives written by mkrar. The
// program folder's name holds a space and Portuguese accents; names come back
// through the library's wide (UTF-16) calls and reach the file system as
// UTF-16, never through a code page. Names the Windows file system cannot hold
// as they stand (device names, characters it refuses, a trailing dot or space
// it would drop) are refused, never written under another name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "archive/extract.h"
#include "archive/rar_library.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "platform/paths.h"
#include "platform/text_win.h"  // <windows.h>
#include "tests/support/fake_runtime.h"
#include "tests/support/temp_dir.h"
#include "tools/mkrar/mkrar.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using mkrar::Entry;

// Every path below `root`, relative with '/', folders marked with a trailing '/'.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> out;
  const fs::path base = test::FsPath(root);
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
    const std::u8string rel = it->path().lexically_relative(base).generic_u8string();
    std::string name(rel.begin(), rel.end());
    if (it->is_directory()) name += "/";
    out.insert(name);
  }
  return out;
}

// The text file of the real archiver's test fixtures: "000\n" to "511\n".
std::string Counting() {
  std::string out;
  for (int i = 0; i < 512; ++i) {
    char line[8];
    std::snprintf(line, sizeof(line), "%03d\n", i);
    out += line;
  }
  return out;
}

mkrar::Options Corrupt(int data, int header) {
  mkrar::Options o;
  o.corrupt_data = data;
  o.corrupt_header_crc = header;
  return o;
}

mkrar::Options FirstVolume() {
  mkrar::Options o;
  o.volume = 1;
  o.more_volumes = true;
  return o;
}

// One archive and what it must come to. The archive is the shared fixture
// `fixture`, or else mkrar's archive of `entries`. `expected`: "ok";
// "message: <start>" (ended with a message for the player that starts so);
// "refused: <part>" (the archive failed, the update is not recorded, with this
// among its reasons). Afterwards the program folder holds exactly `files`
// (with these contents) and `folders`.
// The RAR 4 layout (the archiver's 2.9 format).
mkrar::Options Rar4() {
  mkrar::Options o;
  o.format = 4;
  return o;
}

struct Case {
  std::string what;
  std::string fixture;
  std::vector<Entry> entries;
  mkrar::Options options;
  std::string expected;
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  std::string comment;                               // the start of the comment shown, if one is
  std::function<void(const std::string& game)> before;  // prepares the program folder
};

std::vector<Case> Cases(const std::string& archive) {
  const std::string counting = Counting();
  const std::string volume = "message: " + archive + " é uma parte de um arquivo dividido em volumes";
  const std::string protected_ = "message: O arquivo " + archive + " está protegido por senha e não pode ser extraído.";
  const std::string cannot_hold = "refused: a name the file system cannot hold";
  const std::map<std::string, std::string> two_counting = {{"stest1.txt", counting}, {"stest2.txt", counting}};
  const std::map<std::string, std::string> subdirs = {{"sub/dir1/file1.txt", "file1\n"},
                                                      {"sub/dir2/file2.txt", "file2\n"},
                                                      {"sub/with space/long fn.txt", "long fn\n"},
                                                      {"sub/üȵĩöḋè/file.txt", "file\n"}};
  const std::set<std::string> subdir_folders = {"sub/", "sub/dir1/", "sub/dir2/", "sub/with space/", "sub/empty/",
                                                "sub/üȵĩöḋè/"};
  std::map<std::string, std::string> nine_copies;
  for (int i = 1; i <= 9; ++i) nine_copies["stest" + std::to_string(i) + ".txt"] = counting;
  const std::map<std::string, std::string> good = {{"good.txt", "good"}};
  // mkrar's archive of `bad` followed by a good entry: the good one is extracted, the archive fails.
  auto refused = [&](std::string what, std::string bad, std::string reason) {
    return Case{std::move(what), "", {Entry::File(std::move(bad), "x"), Entry::File("good.txt", "good")}, {},
                "refused: " + std::move(reason), good, {}, "", nullptr};
  };
  return {
      // The real archiver's archives: RAR 5 and RAR 4, solid, compressed, with
      // comments, names beyond any code page, hard links and file copies.
      {"rar5-subdirs", "rar5-subdirs.rar", {}, {}, "ok", subdirs, subdir_folders, "", nullptr},
      {"rar3-subdirs", "rar3-subdirs.rar", {}, {}, "ok", subdirs, subdir_folders, "", nullptr},
      // (unicode.rar is left out: it stores its names without their Unicode
      // form, so Windows reads them in the OEM code page, whichever the player has.)
      {"unicode2: beyond the basic plane", "unicode2.rar", {}, {}, "ok",
       {{"𝐀𝐁𝐁𝐂.txt", "1\n"}, {"уииоотивл.txt", "1\n"}}, {}, "", nullptr},
      {"rar5-solid", "rar5-solid.rar", {}, {}, "ok", two_counting, {}, "", nullptr},
      {"rar3-solid", "rar3-solid.rar", {}, {}, "ok", two_counting, {}, "", nullptr},
      {"rar5-solid-qo", "rar5-solid-qo.rar", {}, {}, "ok",
       {{"stest1.txt", counting}, {"stest2.txt", counting}, {"somedir/stest1.txt", counting},
        {"somedir/stest2.txt", counting}},
       {"somedir/"}, "", nullptr},
      {"rar5-quick-open", "rar5-quick-open.rar", {}, {}, "ok", two_counting, {}, "", nullptr},
      {"seektest", "seektest.rar", {}, {}, "ok", two_counting, {}, "", nullptr},
      {"rar5-crc, with its comment", "rar5-crc.rar", {}, {}, "ok", two_counting, {}, "RAR5 archive - crc", nullptr},
      {"rar5-blake", "rar5-blake.rar", {}, {}, "ok", two_counting, {}, "RAR5 archive - blake", nullptr},
      {"rar5-times", "rar5-times.rar", {}, {}, "ok", {{"stest1.txt", counting}}, {}, "", nullptr},
      {"ctime0: an empty file", "ctime0.rar", {}, {}, "ok", {{"afile.txt", ""}}, {}, "", nullptr},
      {"rar3-versions: ';' in names", "rar3-versions.rar", {}, {}, "ok",
       {{"versioned.txt;1", "1\n"}, {"versioned.txt;2", "2\n"}, {"versioned.txt", "3\n"}}, {}, "", nullptr},
      {"rar5-hlink: hard links become copies", "rar5-hlink.rar", {}, {}, "ok",
       {{"stest1.txt", counting}, {"stest2.txt", counting}, {"stest3.txt", counting}}, {}, "", nullptr},
      {"rar5-dups: file copies", "rar5-dups.rar", {}, {}, "ok", nine_copies, {}, "", nullptr},
      // One volume of a set, or a password: refused before anything is written.
      {"rar5-vols.part1", "rar5-vols.part1.rar", {}, {}, volume, {}, {}, "", nullptr},
      {"rar5-vols.part2", "rar5-vols.part2.rar", {}, {}, volume, {}, {}, "", nullptr},
      {"rar5-vols.part3", "rar5-vols.part3.rar", {}, {}, volume, {}, {}, "", nullptr},
      {"rar3-vols.part1", "rar3-vols.part1.rar", {}, {}, volume, {}, {}, "", nullptr},
      {"rar3-old.r01", "rar3-old.r01", {}, {}, volume, {}, {}, "", nullptr},
      {"rar5-psw", "rar5-psw.rar", {}, {}, protected_, {}, {}, "", nullptr},
      {"rar5-hpsw: encrypted headers", "rar5-hpsw.rar", {}, {}, protected_, {}, {}, "", nullptr},
      {"rar3-comment-psw", "rar3-comment-psw.rar", {}, {}, protected_, {}, {}, "", nullptr},

      // mkrar's archives: Portuguese names, and names no code page holds.
      {"Portuguese names",
       "",
       {Entry::Folder("Atualização"), Entry::File("Atualização/música.ogg", "ogg"), Entry::File("Leia-me, por favor.txt", "olá\r\n"),
        Entry::File("Mapas/Ilha do Pântano/água.map", "água"), Entry::File("ÇÃO.TXT", "upper")},
       {}, "ok",
       {{"Atualização/música.ogg", "ogg"}, {"Leia-me, por favor.txt", "olá\r\n"}, {"Mapas/Ilha do Pântano/água.map", "água"},
        {"ÇÃO.TXT", "upper"}},
       {"Atualização/", "Mapas/", "Mapas/Ilha do Pântano/"}, "", nullptr},
      {"names beyond the ANSI code page", "",
       {Entry::File("Сервер/日本語.txt", "cjk"), Entry::File("🎮 jogo.txt", "astral"), Entry::File("€ ŒŠ.txt", "1252")}, {}, "ok",
       {{"Сервер/日本語.txt", "cjk"}, {"🎮 jogo.txt", "astral"}, {"€ ŒŠ.txt", "1252"}}, {"Сервер/"}, "", nullptr},
      {"entries in another letter case replace the installed files", "",
       {Entry::Folder("DATA"), Entry::File("data/textures/SKY.DDS", "new sky"), Entry::File("DATA/NOVO.txt", "n")}, {},
       "ok", {{"Data/Textures/Sky.dds", "new sky"}, {"Data/novo.txt", "n"}}, {"Data/", "Data/Textures/"}, "",
       [](const std::string& game) {
         fs::create_directories(test::FsPath(game + "/Data/Textures"));
         test::WriteFile(game + "/Data/Textures/Sky.dds", "old sky");
         test::WriteFile(game + "/Data/novo.txt", "old");
       }},

      // Names the file system cannot hold as they stand.
      refused("a device name", "CON", "cannot hold"),
      refused("a device name in another case", "nul", "cannot hold"),
      refused("a device name with an extension", "aux.txt", "cannot hold"),
      refused("a device name in a folder", "Data/com1.log", "cannot hold"),
      refused("a device name as a folder", "LPT9/x.txt", "cannot hold"),
      refused("a device name with a trailing space", "PRN .txt", "cannot hold"),
      refused("the console's input", "CONIN$", "cannot hold"),
      refused("'<'", "a<b.txt", "cannot hold"),
      refused("'>'", "a>b.txt", "cannot hold"),
      refused("'\"'", "say \"hi\".txt", "cannot hold"),
      refused("'|'", "pipe|.txt", "cannot hold"),
      refused("'?'", "what?.txt", "cannot hold"),
      refused("'*'", "star*.txt", "cannot hold"),
      refused("a control character", "tab\there.txt", "cannot hold"),
      refused("a trailing dot", "name.", "cannot hold"),
      refused("a trailing space", "name ", "cannot hold"),
      refused("a folder with a trailing dot", "folder./x.txt", "cannot hold"),
      // Names that would land outside the program folder. (The library gives
      // ':' and, in RAR 5, '\' as '_' on Windows; the extraction judges the
      // name as stored, never the library's substitute.)
      refused("..", "..\\x.txt", "climbs out"),
      refused(".. after a folder", "a/../../x.txt", "climbs out"),
      refused("a drive", "C:\\x.txt", "drive letter"),
      refused("a drive-relative name", "C:x.txt", "drive letter"),
      refused("a stream", "good.txt:hidden", "stream"),
      refused("a network path", "\\\\server\\share\\x.txt", "absolute"),
      refused("the temporary name", ".QLX-PART", "temporary"),
      {"a name of 256 UTF-16 units", "", {Entry::File(std::string(256, 'n'), "n"), Entry::File("good.txt", "good")},
       {}, cannot_hold, good, {}, "", nullptr},

      // Links: on Windows the extraction makes none (nor junctions); the other
      // entries land as plain files and folders inside the program folder.
      {"a link", "", {Entry::File("Leia-me.txt", "x"), Entry::Symlink("atalho", "Leia-me.txt")}, {},
       "refused: a link, which the extraction does not make", {{"Leia-me.txt", "x"}}, {}, "", nullptr},
      {"a link, then an entry through it", "",
       {Entry::Folder("d"), Entry::Symlink("d/back", ".."), Entry::File("d/back/pwned.txt", "x")}, {},
       "refused: a link, which the extraction does not make", {{"d/back/pwned.txt", "x"}}, {"d/", "d/back/"}, "", nullptr},
      {"rar5-symlink-unix", "rar5-symlink-unix.rar", {}, {}, "refused: \"random_link\": a link", {{"data.txt", "data\n"}},
       {}, "", nullptr},
      // RAR 4 links (the target stored as the link's data) alike.
      {"rar3-symlink-unix", "rar3-symlink-unix.rar", {}, {},
       "refused: \"data_link\": a link, which the extraction does not make on this system", {{"data.txt", "data\n"}}, {},
       "", nullptr},
      {"a RAR 4 link inside the folder", "", {Entry::File("data.txt", "data"), Entry::Symlink("data_link", "data.txt")},
       Rar4(), "refused: \"data_link\": a link, which the extraction does not make on this system",
       {{"data.txt", "data"}}, {}, "", nullptr},
      {"rar5-symlink-win", "rar5-symlink-win.rar", {}, {}, "refused: dir_junction\": a junction",
       {{"content/file.txt", "a-file \r\n"}}, {"content/", "content/dir1/", "content/dir2/", "links/"}, "", nullptr},
      {"rar5-evil-symlink-traversal", "rar5-evil-symlink-traversal.rar", {}, {}, "refused: \"up\": a link",
       {{"up/pwned.txt", "ZIPSLIP-VIA-SYMLINK-OK\n"}}, {"up/"}, "", nullptr},
      // Hard links and copies: of a file this archive put in the program folder
      // only, each with data of its own. (The library gives their targets with
      // '\' on Windows.)
      {"hard link and copy", "",
       {Entry::File("data/orig.txt", "original"), Entry::HardLink("data/hl.txt", "data/orig.txt"),
        Entry::FileCopy("cópia.txt", "DATA/ORIG.TXT")},
       {}, "ok", {{"data/orig.txt", "original"}, {"data/hl.txt", "original"}, {"cópia.txt", "original"}}, {"data/"}, "",
       nullptr},
      {"copy of a file outside", "", {Entry::File("a.txt", "a"), Entry::FileCopy("stolen.txt", "../outside.txt")}, {},
       "refused: outside.txt, which is no file this archive put", {{"a.txt", "a"}}, {}, "", nullptr},
      {"hard link to a file the archive did not bring", "", {Entry::HardLink("b.txt", "installed.txt")}, {},
       "refused: copies installed.txt", {{"installed.txt", "old"}}, {}, "",
       [](const std::string& game) { test::WriteFile(game + "/installed.txt", "old"); }},
      {"a junction", "", {Entry::Folder("content"), Entry::Junction("j", "content"), Entry::File("ok.txt", "ok")}, {},
       "refused: a junction", {{"ok.txt", "ok"}}, {"content/"}, "", nullptr},
      {"an entry named like an old temporary file", "", {Entry::File(".a.qlx-part", "first"), Entry::File("a", "second")},
       {}, "ok", {{".a.qlx-part", "first"}, {"a", "second"}}, {}, "", nullptr},
      // Room: the entries must fit on the program folder's disk.
      {"a declared size beyond the disk", "",
       {Entry::File("a.txt", "a"), Declared(Entry::File("big.bin", "12345"), std::uint64_t{1} << 50)}, {},
       "no room: 1125899906842625 bytes", {}, {}, "", nullptr},
      // Damaged archives.
      {"corrupt data", "", {Entry::File("first.txt", "first"), Entry::File("game.dat", std::string(100000, 'n'))},
       Corrupt(1, -1), "message: CRC error", {{"first.txt", "first"}, {"game.dat", "the installed version"}}, {}, "",
       [](const std::string& game) { test::WriteFile(game + "/game.dat", "the installed version"); }},
      {"a declared size beyond the data", "",
       {Entry::File("a.txt", "a"), Declared(Entry::File("big.bin", "12345"), 200u << 20)}, {}, "message: CRC error",
       {{"a.txt", "a"}}, {}, "", nullptr},
      {"a broken header", "", {Entry::File("a.txt", "a"), Entry::File("b.txt", "b")}, Corrupt(-1, 1),
       "message: File header broken", {}, {}, "", nullptr},
      {"an encrypted entry", "", {Entry::File("a.txt", "a"), Encrypted(Entry::File("b.txt", "bbbbbbbbbbbbbbbb"))}, {},
       protected_, {}, {}, "", nullptr},
      {"the first volume of a set", "", {Entry::File("a.txt", "a")}, FirstVolume(), volume, {}, {}, "", nullptr},
  };
}

class WinExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(test::FsPath(QLX_UNRAR_LIBRARY)))
      GTEST_SKIP() << "the UnRAR library is not at " << QLX_UNRAR_LIBRARY << " (the shared folder is not beside the checkout)";
    if (!fs::is_directory(test::FsPath(QLX_RAR_FIXTURES)))
      GTEST_SKIP() << "no fixtures at " << QLX_RAR_FIXTURES << " (the shared folder is not beside the checkout)";
    library = archive::LoadUnrar({QLX_UNRAR_LIBRARY});
    archive::UseLibraryForTesting(library.get());
    test::MakeFolder(game);
  }
  void TearDown() override { archive::UseLibraryForTesting(nullptr); }

  // "ok", "message: <the message for the player>", or the failure's kind name and detail.
  std::string Extract() {
    try {
      archive::ExtractArchive(archive::kModeExtract, archive, "");
      return "ok";
    } catch (const archive::ExtractionFailure& f) {
      if (f.kind() == ErrorKind::DiskFull) return "no room: " + std::to_string(f.needed_bytes()) + " bytes";
      return "message: " + f.message();
    } catch (const Failure& f) {
      return f.what();
    }
  }

  void Reset() {
    fs::remove_all(test::FsPath(game));
    test::MakeFolder(game);
    rt.boxes.clear();
  }

  std::unique_ptr<archive::Library> library;
  test::TempDir top{"qlx-extract"};
  std::string game = top / "Jogos do Açaí";  // the program folder; its parent must stay untouched
  test::FakeRuntime rt{game};
  std::string archive = InFolder(game, "upd.rar");
};

TEST_F(WinExtractTest, EveryArchiveEndsRightOrRefused) {
  for (const Case& c : Cases(archive)) {
    SCOPED_TRACE(c.what);
    Reset();
    if (c.before) c.before(game);
    if (c.fixture.empty()) {
      mkrar::WriteArchive(archive, c.entries, c.options);
    } else {
      fs::copy_file(test::FsPath(std::string(QLX_RAR_FIXTURES) + "/" + c.fixture), test::FsPath(archive));
      test::MakeWritable(archive);  // the shared copies are read-only
    }
    // Started elsewhere: the current folder holds a file of an entry's name.
    test::TempDir cwd{"qlx-cwd"};
    test::WriteFile(cwd / "good.txt", "OUTSIDE");
    const fs::path previous = fs::current_path();
    fs::current_path(test::FsPath(cwd.path()));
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
    std::set<std::string> tree = c.folders;
    for (const auto& [name, data] : c.files) {
      tree.insert(name);
      if (test::Exists(game + "/" + name)) {
        EXPECT_TRUE(test::ReadFile(game + "/" + name) == data) << name;
      }
    }
    std::set<std::string> extracted = Tree(game);
    extracted.erase("upd.rar");
    EXPECT_EQ(extracted, tree);
    EXPECT_EQ(Tree(top.path()).size(), Tree(game).size() + 1) << "something landed beside the program folder";
    EXPECT_EQ(Tree(cwd.path()), std::set<std::string>{"good.txt"});
    if (c.comment.empty()) {
      EXPECT_TRUE(rt.boxes.empty());
    } else {
      EXPECT_EQ(rt.boxes.size(), 1u);
      if (!rt.boxes.empty()) {
        EXPECT_EQ(rt.boxes[0].text.rfind(c.comment, 0), 0u) << rt.boxes[0].text;
        EXPECT_EQ(rt.boxes[0].title, "Comment");
      }
    }
  }
}

// The library calls back (UCM_PROCESSDATA, a __stdcall callback) after each
// block it writes: the window is pumped within a large entry, and a close there
// ends the program once the library has returned, leaving the installed file
// whole. (On Windows the library sets the file's whole size before it writes,
// so the pumps are counted while the entry's temporary file exists.)
TEST_F(WinExtractTest, TheLibrarysCallbackPumpsTheWindowAndACloseEndsTheProgramThere) {
  test::WriteFile(game + "/big.pak", "the installed version");
  const std::string big(12 * 1024 * 1024 + 5, 'q');
  mkrar::WriteArchive(archive, {Entry::File("first.txt", "first"), Entry::File("big.pak", big), Entry::File("last.txt", "last")});
  const std::string part = InFolder(game, ".qlx-part");
  int within = 0;
  rt.on_pump = [&] {
    if (test::Exists(part) && ++within == 2) rt.EndProgram(0);  // closed at the second pump within the entry
  };
  EXPECT_THROW(archive::ExtractArchive(archive::kModeExtract, archive, ""), ProgramEnded);
  rt.on_pump = nullptr;
  EXPECT_EQ(within, 2) << "pumped within the large entry";
  EXPECT_EQ(test::ReadFile(game + "/big.pak"), "the installed version");
  EXPECT_EQ(Tree(game), (std::set<std::string>{"first.txt", "big.pak", "upd.rar"})) << "nothing half-written, nothing after";

  // The next start applies the update again.
  EXPECT_EQ(Extract(), "ok");
  EXPECT_TRUE(test::ReadFile(game + "/big.pak") == big);
  EXPECT_EQ(test::ReadFile(game + "/last.txt"), "last");
}

// A process that ends in the middle of an entry (a crash, a power loss) leaves
// the installed file whole; the next start extracts the update again and
// replaces what it left.
TEST_F(WinExtractTest, AProcessEndedMidEntryLeavesTheInstalledFileWhole) {
  test::WriteFile(game + "/small.txt", "old small");
  test::WriteFile(game + "/game.dat", "the installed version");
  const std::string big(12 * 1024 * 1024, 'n');
  mkrar::WriteArchive(archive, {Entry::File("small.txt", "new small"), Entry::File("game.dat", big)});

  std::wstring command = platform::BuildCommandLine(platform::Widen(QLX_EXTRACT_CHILD),
                                                    {platform::Widen(game), platform::Widen(archive),
                                                     platform::Widen(QLX_UNRAR_LIBRARY)});
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      << platform::ErrorText(::GetLastError());
  ::WaitForSingleObject(process.hProcess, 120000);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ASSERT_EQ(status, 9u) << "the child did not end in the middle of the entry";

  EXPECT_EQ(test::ReadFile(game + "/small.txt"), "new small");
  const std::string after = test::ReadFile(game + "/game.dat");
  EXPECT_TRUE(after == "the installed version") << "a half-written file of " << after.size() << " bytes under its name";
  EXPECT_TRUE(test::Exists(InFolder(game, ".qlx-part"))) << "the entry was being written";

  EXPECT_EQ(Extract(), "ok");
  EXPECT_TRUE(test::ReadFile(game + "/game.dat") == big);
  EXPECT_EQ(Tree(game), (std::set<std::string>{"small.txt", "game.dat", "upd.rar"}));
}

}  // namespace
}  // namespace qlx

namespace qlx {
namespace {

// A game folder deep enough that its files lie past 260 characters (Wine
// enforces no such limit; on Windows the program's manifest lifts it): every
// entry lands under its whole name, in folders made there, whatever the folder
// the program was started from holds.
TEST(WinExtractLongPath, AnArchiveExtractsIntoAFolderPastTwoHundredSixtyCharacters) {
  if (!fs::exists(test::FsPath(QLX_UNRAR_LIBRARY)) || !fs::is_directory(test::FsPath(QLX_RAR_FIXTURES)))
    GTEST_SKIP() << "the UnRAR library or the fixtures are not beside the checkout";
  test::TempDir top{"qlx-extract"};
  std::string game = top.path();
  while (game.size() < 300) {
    game = InFolder(game, "Pasta de jogo com nome longo ação");
    test::MakeFolder(game);
  }
  test::FakeRuntime rt{game};
  const auto library = archive::LoadUnrar({QLX_UNRAR_LIBRARY});
  archive::UseLibraryForTesting(library.get());
  const std::string archive = InFolder(game, "upd.rar");
  const std::map<std::string, std::string> files = {
      {"sub/dir1/file1.txt", "file1\n"}, {"sub/dir2/file2.txt", "file2\n"}, {"sub/with space/long fn.txt", "long fn\n"}};
  std::vector<mkrar::Entry> entries;
  for (const auto& [name, data] : files) entries.push_back(Entry::File(name, data));
  mkrar::WriteArchive(top / "upd.rar", entries);
  ReplaceFileAtomically(archive, test::ReadFile(top / "upd.rar"));

  test::TempDir cwd{"qlx-cwd"};
  test::MakeFolder(cwd / "sub");
  const fs::path previous = fs::current_path();
  fs::current_path(test::FsPath(cwd.path()));
  std::string result = "ok";
  try {
    archive::ExtractArchive(archive::kModeExtract, archive, "");
  } catch (const Failure& f) {
    result = f.what();
  }
  fs::current_path(previous);
  archive::UseLibraryForTesting(nullptr);

  EXPECT_EQ(result, "ok");
  for (const auto& [name, data] : files) {
    const std::string path = InFolder(game, name);
    ASSERT_GT(platform::Widen(path).size(), 300u);
    try {
      EXPECT_EQ(ReadWholeFile(path), data) << name;
    } catch (const Failure& f) {
      ADD_FAILURE() << name << ": " << f.what();
    }
  }
  EXPECT_EQ(Tree(cwd.path()), std::set<std::string>{"sub/"});
}

}  // namespace
}  // namespace qlx
