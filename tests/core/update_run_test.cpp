// The update run against a real HTTP server on 127.0.0.1, with real RAR
// archives, the real transfer control and extraction, and a headless window.
#include "core/program_folder.h"
#include "core/update_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "core/build_config.h"
#include "tests/support/fake_runtime.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_platform.h"
#include "tools/mkrar/mkrar.h"
#include "core/launcher.h"
#include "core/run_endings.h"
#include "core/self_update.h"
#include "core/update_trust.h"
#include "platform/paths.h"
#include "platform/shared_library.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_dir.h"

namespace qlx {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// What update N installs: a file of its own and a new version of a shared one.
std::vector<mkrar::Entry> UpdateEntries(int n) {
  return {mkrar::Entry::Folder("data"), mkrar::Entry::File("data/u" + std::to_string(n) + ".txt", "update " + std::to_string(n)),
          mkrar::Entry::File("shared.txt", "after " + std::to_string(n))};
}

std::string Manifest(const std::string& status, const std::string& latest, const std::map<int, std::string>& names) {
  std::string m = "[Status]\r\nNome=" + status + "\r\n[Arquivos]\r\nAtualizacoes=" + latest + "\r\n";
  for (const auto& [n, name] : names) m += "Atualizacao" + std::to_string(n) + "=" + name + "\r\n";
  return m;
}

std::string Config(const std::string& versao) { return "[INFO]\r\nVersao=" + versao + "\r\n"; }

class UpdateRunTest : public ::testing::Test {
 protected:
  UpdateRunTest() { Restart(); }
  // The cases that extract an archive skip themselves without a RAR library.
  void SetUp() override {
    const std::string why = test::ProvideRarLibrary(dir.path());
    if (!why.empty()) no_rar = "no RAR library to extract with: " + why;
  }

  // The state of a new program start, against this test's server.
  void Restart() {
    settings = {};
    settings.base_url = server.Url("/updateqlx/");
    settings.public_key.clear();  // the unsigned protocol; the signed run: tests/trust
    transfer = {};
    rt.boxes.clear();
  }

  // Publishes the manifest for the next `starts` starts of the launcher.
  void PublishManifest(const std::string& manifest, int starts = 1) {
    server.Expect("/updateqlx/Atualizar.txt", Reply::Ok(manifest), starts);
  }

  // Makes update N's archive and expects exactly one request for it (at
  // `url_name`, the name as it stands in an address, when that differs).
  void PublishArchive(int n, const std::string& name, const std::string& url_name = {},
                      const std::vector<mkrar::Entry>& entries = {}, const mkrar::Options& options = {}) {
    const std::string made = work / name;
    mkrar::WriteArchive(made, entries.empty() ? UpdateEntries(n) : entries, options);
    server.Expect("/updateqlx/" + (url_name.empty() ? name : url_name), Reply::Ok(test::ReadFile(made)));
  }

  // Runs the launcher's start-up with a fresh headless window whose load event
  // runs the update. Returns the exit code when the program ended.
  std::optional<int> Start() {
    window = std::make_unique<test::RecordingWindow>(MakeHttpTransfer(transfer));
    return window->Start(settings);
  }

  std::string Versao() { return test::ReadFile(dir / "Config.ini"); }
  std::vector<std::string> Events(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : window->events)
      if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
    return out;
  }

  test::TempDir dir{"qlx-run"};
  test::TempDir work{"qlx-run-src"};
  test::FakeRuntime rt{dir.path()};
  test::LoopbackHttpServer server;
  qlx::core::RunSettings settings;
  HttpSettings transfer;  // the transfer control's, the program's own unless a case sets them
  std::unique_ptr<test::RecordingWindow> window;
  std::string no_rar;  // why no RAR library serves, when none does
};

const std::vector<std::string> kCurrentEvents = {
    "visible", "update:Conectando-se ao Servidor de atualizações...", "stats-visible:0", "arq-centered",
    "arq:Não há atualizações disponíveis!", "update:Jogo atualizado!", "bar2-max:1", "bar2:1", "ok"};

TEST_F(UpdateRunTest, CurrentInstallationsDownloadNothingElse) {
  struct Case { const char* versao; const char* latest; };
  const Case cases[] = {{"1", "0"}, {"0", "0"}, {"", "0"}, {"4", "3"}, {"1", "12abc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("Versao=") + c.versao + " Atualizacoes=" + c.latest);
    test::WriteFile(dir / "Config.ini", Config(c.versao));
    PublishManifest(Manifest(build::kStatusToken, c.latest, {}));
    EXPECT_EQ(Start(), std::nullopt);
    EXPECT_EQ(window->events, kCurrentEvents);
    EXPECT_TRUE(window->ok_shown);
    EXPECT_TRUE(window->update_done());
    EXPECT_EQ(window->bar2.Value(), 1);
    EXPECT_EQ(Versao(), Config(c.versao)) << "the version file is not touched";
    EXPECT_FALSE(test::Exists(dir / "tmpInfo.dat"));
    EXPECT_TRUE(rt.boxes.empty());
  }
}

TEST_F(UpdateRunTest, AppliesThePendingUpdatesInOrder) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  test::WriteFile(dir / "Config.ini", Config("3"));
  test::WriteFile(dir / "Tirvalo Valkren Launcher.exe", "old launcher");
  PublishManifest(Manifest(build::kStatusToken, "5",
                           {{1, "u1.rar"}, {2, "u2.rar"}, {3, "Update 3.rar"}, {4, "u4.rar"}, {5, "u5.rar"}}));
  PublishArchive(3, "Update 3.rar", "Update%203.rar");
  PublishArchive(4, "u4.rar");
  PublishArchive(5, "u5.rar");

  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_EQ(Versao(), Config("6"));
  EXPECT_EQ(test::ReadFile(dir / "data/u3.txt"), "update 3");
  EXPECT_EQ(test::ReadFile(dir / "data/u5.txt"), "update 5");
  EXPECT_FALSE(test::Exists(dir / "data/u1.txt"));
  EXPECT_EQ(test::ReadFile(dir / "shared.txt"), "after 5") << "later updates win";
  for (const char* gone : {"tmpInfo.dat", "Tirvalo Valkren Launcher.exe", "Update 3.rar", "u4.rar", "u5.rar"})
    EXPECT_FALSE(test::Exists(dir / gone)) << gone;

  EXPECT_EQ(Events("stats:"), (std::vector<std::string>{"Baixando arquivo: 3/5", "Baixando arquivo: 4/5", "Baixando arquivo: 5/5"}));
  EXPECT_EQ(Events("arq:"), (std::vector<std::string>{"Aquivo atual: Update 3.rar", "Aquivo atual: u4.rar",
                                                      "Aquivo atual: u5.rar", "A atualização está concluida."}));
  EXPECT_EQ(Events("update:"),
            (std::vector<std::string>{"Conectando-se ao Servidor de atualizações...", "Baixando Atualizações...",
                                      "Extraindo o Arquivo:Update 3.rar", "Baixando Atualizações...",
                                      "Extraindo o Arquivo:u4.rar", "Baixando Atualizações...",
                                      "Extraindo o Arquivo:u5.rar", "Jogo atualizado!"}));
  EXPECT_EQ(Events("bar2"), (std::vector<std::string>{"-max:3", ":0", ":1", ":2", ":3"}));
  EXPECT_EQ(window->bar2.Max(), 3);
  EXPECT_EQ(window->bar2.Value(), 3);
  EXPECT_EQ(window->progress1.back(), 100);
  EXPECT_TRUE(window->ok_shown);
  EXPECT_TRUE(window->update_done());
}

// A name that the plain-file lookup passes over (a leading dot hides a file
// on Linux) is deleted once applied all the same, as the old launcher's is.
TEST_F(UpdateRunTest, AnArchiveWithAHiddenNameIsDeletedOnceApplied) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  test::WriteFile(dir / "Config.ini", Config("1"));
  PublishManifest(Manifest(build::kStatusToken, "1", {{1, ".patch.rar"}}));
  PublishArchive(1, ".patch.rar");
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_EQ(Versao(), Config("2"));
  EXPECT_EQ(test::ReadFile(dir / "data/u1.txt"), "update 1");
  EXPECT_FALSE(test::Exists(dir / ".patch.rar"));
}

TEST_F(UpdateRunTest, InstallationAheadOfTheServer) {
  test::WriteFile(dir / "Config.ini", Config("7"));
  test::WriteFile(dir / "Tirvalo Valkren Launcher.exe", "old launcher");
  PublishManifest(Manifest(build::kStatusToken, "5", {{5, "u5.rar"}}));
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_EQ(Events("bar2"), (std::vector<std::string>{":0"})) << "the maximum keeps its value";
  EXPECT_EQ(window->bar2.Max(), 255);
  EXPECT_FALSE(test::Exists(dir / "tmpInfo.dat"));
  EXPECT_FALSE(test::Exists(dir / "Tirvalo Valkren Launcher.exe"));
  EXPECT_EQ(Versao(), Config("7"));
  EXPECT_TRUE(window->ok_shown);
  EXPECT_EQ(Events("arq:").back(), "A atualização está concluida.");
}

TEST_F(UpdateRunTest, TheLastUpdateLeavesAnInstallationThatStartsAgain) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  test::WriteFile(dir / "Config.ini", Config("255"));
  PublishManifest(Manifest(build::kStatusToken, "255", {{255, "u255.rar"}}), 2);
  PublishArchive(255, "u255.rar");
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_EQ(Versao(), Config("256"));
  EXPECT_EQ(test::ReadFile(dir / "data/u255.txt"), "update 255");
  EXPECT_EQ(window->bar2.Value(), 1);

  EXPECT_EQ(Start(), std::nullopt) << "the next start finds the installation current";
  EXPECT_EQ(window->events, kCurrentEvents);
  EXPECT_TRUE(rt.boxes.empty());
}

TEST_F(UpdateRunTest, AWrongOrUnreachableServerEndsTheProgram) {
  struct Case { const char* name; std::function<void()> serve; };
  const Case cases[] = {
      {"status in another letter case", [&] {
         std::string token = build::kStatusToken;
         token[0] = static_cast<char>(token[0] - 'A' + 'a');
         PublishManifest(Manifest(token, "0", {}));
       }},
      {"no status section", [&] { PublishManifest("[Arquivos]\r\nAtualizacoes=0\r\n"); }},
      {"error page", [&] { server.Expect("/updateqlx/Atualizar.txt", Reply::Status(500, "<html>oops</html>")); }},
      {"an answer too large to be a manifest", [&] {
         PublishManifest(Manifest(build::kStatusToken, "0", {}) + "; " + std::string(2 * 1024 * 1024, 'x') + "\r\n");
       }},
      {"no server", [&] { settings.base_url = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/updateqlx/"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    test::WriteFile(dir / "Config.ini", Config("1"));
    c.serve();
    EXPECT_EQ(Start(), 0);
    ASSERT_EQ(rt.boxes.size(), 1u);
    EXPECT_EQ(rt.boxes[0].text, qlx::core::kServerError);
    EXPECT_EQ(rt.boxes[0].title, "QLX Launcher");
    EXPECT_FALSE(test::Exists(dir / "tmpInfo.dat"));
    EXPECT_FALSE(window->ok_shown);
    EXPECT_EQ(Versao(), Config("1"));
  }
}

TEST_F(UpdateRunTest, UnusableLatestVersionWithPendingUpdatesDownloadsNothing) {
  test::WriteFile(dir / "Config.ini", Config("3"));
  PublishManifest(Manifest(build::kStatusToken, "12abc", {{3, "u3.rar"}}));
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_EQ(Versao(), Config("3"));
  EXPECT_TRUE(window->ok_shown);
  EXPECT_EQ(Events("arq:"), (std::vector<std::string>{"A atualização está concluida."}));
}

// On both platforms: the manifest is the same for both.
TEST_F(UpdateRunTest, ArchiveNamesThatLeaveTheProgramFolderMakeTheManifestUnusable) {
  // The manifest's reader trims blanks: quotes keep the trailing one.
  std::vector<std::string> names = {"../u3.rar", "sub/u3.rar", "sub\\u3.rar", "C:u3.rar", "*.rar", "u?.rar", "..", "",
                                    "...", "u3.rar.", "'u3.rar '", "config.ini", "TMPINFO.DAT", "TirvaloQLX.exe",
                                    "tmpInfo.sig", "tmpdownload.ini",
                                    // A short name that stands for a launcher file on Windows.
                                    "TIRVAL~1.EXE",
                                    // Devices on Windows (a file there goes wherever the device leads).
                                    "aux.rar", "com1.rar", "COM1", "LPT1", "nul", "CON.rar", "'Prn .rar'",
                                    "lpt9.tar.rar", "COM\xC2\xB9.rar", "conout$.rar",
                                    // Files Windows would load or run: a partial bcrypt.dll beside the program.
                                    "bcrypt.dll", "WINHTTP.DLL", "setup.exe", "u3.com", "u3.scr", "u3.Cpl", "u3.ocx",
                                    "u3.sys", "u3.drv", "u3.bat", "u3.CMD",
                                    // The launcher's program on either platform, the old copies an update
                                    // keeps, the temporary name of Config.ini's rewrite.
                                    "qlx-launcher", "QLX-Launcher.EXE", "qlx-launcher.qlx-old", "u3.rar.qlx-old",
                                    "unrar.dll.qlx-bad", ".Config.ini.new", ".tmpdownload.ini.new",
                                    "TMPLAUNCHER.INI", "qlx-launcher.exe.qlx-new"};
  // The library the launcher loads, as the platform names it and in capitals.
  for (const std::string& library : UnrarLibraryNames()) {
    names.push_back(library);
    std::string upper = library;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    names.push_back(upper);
  }
  test::WriteFile(dir / "Config.ini", Config("3"));
  const std::vector<std::string> installation = test::NamesIn(dir.path());  // Config.ini and the RAR library
  for (const std::string& name : names) {
    SCOPED_TRACE(std::string("name \"") + name + "\"");
    Restart();
    test::WriteFile(dir / "Config.ini", Config("3"));
    PublishManifest(Manifest(build::kStatusToken, "3", {{3, name}}));
    EXPECT_EQ(Start(), 0);
    ASSERT_EQ(rt.boxes.size(), 1u);
    EXPECT_EQ(rt.boxes[0].text, qlx::core::kServerError);
    EXPECT_EQ(Versao(), Config("3"));
    EXPECT_EQ(test::NamesIn(dir.path()), installation) << "nothing is written in the program folder";
  }
  for (const auto& r : server.Requests()) EXPECT_EQ(r.target, "/updateqlx/Atualizar.txt");

  // The next start completes once the manifest is mended.
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  Restart();
  PublishManifest(Manifest(build::kStatusToken, "3", {{3, "u3.rar"}}));
  PublishArchive(3, "u3.rar");
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_EQ(Versao(), Config("4"));
}

// An entry may not land on the launcher's own files at the top of the game
// folder: the update fails and is not recorded, the file keeps its bytes, the
// player is told to tell the game's team, and nothing of the archive stays
// (its other entries, the archive, the download record). The same names below
// a folder of the game are the game's. The next start applies the mended
// archive.
TEST_F(UpdateRunTest, EntriesNamingTheLaunchersOwnFilesAreRefused) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  const std::vector<mkrar::Entry> planted = {
      mkrar::Entry::File("Config.ini", "[INFO]\r\nVersao=200\r\n"), mkrar::Entry::File("CONFIG.INI", "x"),
      mkrar::Entry::File("./Config.ini", "x"), mkrar::Entry::File("tmpInfo.dat", "x"),
      mkrar::Entry::File("tmpInfo.sig", "x"), mkrar::Entry::File("TMPDOWNLOAD.INI", "x"),
      mkrar::Entry::File(".Config.ini.new", "x"), mkrar::Entry::File("qlx-launcher.qlx-old", "x"),
      mkrar::Entry::File(UnrarLibraryNames().front() + ".qlx-old", "x"),
      mkrar::Entry::File("qlx-launcher.exe.qlx-bad", "x"),
      // The program and the library come as files only.
      mkrar::Entry::Folder("qlx-launcher"), mkrar::Entry::Folder(UnrarLibraryNames().front())};
  for (const mkrar::Entry& entry : planted) {
    SCOPED_TRACE("entry \"" + entry.name + "\"");
    Restart();
    test::WriteFile(dir / "Config.ini", Config("3"));
    PublishManifest(Manifest(build::kStatusToken, "3", {{3, "u3.rar"}}));
    std::vector<mkrar::Entry> entries = UpdateEntries(3);
    entries.push_back(entry);
    PublishArchive(3, "u3.rar", {}, entries);
    const std::vector<std::string> before = test::NamesIn(dir.path());
    EXPECT_EQ(Start(), 0);
    ASSERT_EQ(rt.boxes.size(), 1u);
    EXPECT_EQ(rt.boxes[0].text, qlx::core::kArchiveRefused);
    EXPECT_EQ(Versao(), Config("3"));
    EXPECT_FALSE(window->ok_shown);
    EXPECT_EQ(test::NamesIn(dir.path()), before) << "what the refused archive left is removed";
    for (const std::string& name : test::NamesIn(dir.path())) {
      if (std::filesystem::is_regular_file(test::FsPath(dir / name))) {
        EXPECT_NE(test::ReadFile(dir / name), "x") << name;
      }
    }
    EXPECT_FALSE(test::Exists(dir / "qlx-launcher")) << "no folder stands for the program";
    server.Verify();
  }

  Restart();
  test::WriteFile(dir / "Config.ini", Config("3"));
  PublishManifest(Manifest(build::kStatusToken, "3", {{3, "u3.rar"}}));
  std::vector<mkrar::Entry> mended = UpdateEntries(3);
  mended.push_back(mkrar::Entry::File("data/Config.ini", "the game's own"));
  PublishArchive(3, "u3.rar", {}, mended);
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_EQ(Versao(), Config("4"));
  EXPECT_EQ(test::ReadFile(dir / "data/Config.ini"), "the game's own");
}

// An archive with an entry that would land outside the game folder is refused
// as unsafe, whatever else it holds: the player is told that the game's team
// must hear of it (a retry brings the same archive), and what it left goes:
// the files and folders it made, the archive and the download record. A file
// of the game that an entry wrote over stays (removing it would take the
// game's file too).
TEST_F(UpdateRunTest, AnArchiveRefusedAsUnsafeTellsTheGamesTeamAndLeavesNothing) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  test::WriteFile(dir / "Config.ini", Config("3"));
  test::WriteFile(dir / "shared.txt", "before");
  PublishManifest(Manifest(build::kStatusToken, "3", {{3, "u3.rar"}}));
  std::vector<mkrar::Entry> entries = UpdateEntries(3);
  entries.insert(entries.begin() + 1, mkrar::Entry::File("../escaped.txt", "outside"));
  entries.push_back(mkrar::Entry::Folder("mapas/novos"));
  entries.push_back(mkrar::Entry::File("mapas/novos/m1.dat", "map"));
  PublishArchive(3, "u3.rar", {}, entries);
  const std::vector<std::string> before = test::NamesIn(dir.path());
  EXPECT_EQ(Start(), 0);
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_EQ(rt.boxes[0].text, qlx::core::kArchiveRefused);
  EXPECT_EQ(rt.boxes[0].icon, MsgIcon::Critical);
  EXPECT_EQ(rt.boxes[0].text.find("tentada novamente"), std::string::npos);
  EXPECT_NE(rt.boxes[0].text.find("Avise a equipe do jogo"), std::string::npos);
  EXPECT_EQ(Versao(), Config("3"));
  EXPECT_EQ(test::NamesIn(dir.path()), before) << "the archive, its record and its new entries are gone";
  EXPECT_FALSE(test::Exists(dir / "data")) << "a folder it made goes with what it holds";
  EXPECT_FALSE(test::Exists(dir / "mapas"));
  EXPECT_FALSE(std::filesystem::exists(test::FsPath(dir.path()).parent_path() / "escaped.txt"));
  EXPECT_EQ(test::ReadFile(dir / "shared.txt"), "after 3") << "the game's file it wrote over stays";
}

// Every name of the launcher's own files and of their copies and temporaries
// (core/program_folder.h), every second one in capitals.
std::vector<std::string> OwnNamesInEitherCase() {
  std::vector<std::string> names;
  for (const core::OwnFile& file : core::OwnFiles()) {
    names.emplace_back(file.name);
    for (const std::string& derived : core::DerivedNames(file)) names.push_back(derived);
  }
  for (std::size_t i = 1; i < names.size(); i += 2)
    for (char& c : names[i]) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return names;
}

// A folder at one of the launcher's names would stand where it writes or
// renames its file, and stop every later start: an entry below such a folder,
// or the folder itself, is refused (the update not recorded, no folder made).
// A folder already standing there (left by an earlier launcher) is moved
// aside at start, its contents kept, and the update is applied.
TEST_F(UpdateRunTest, FoldersAtTheLaunchersOwnNamesAreRefusedAndMovedAsideAtStart) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  const std::vector<std::string> names = OwnNamesInEitherCase();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const bool folder_entry = i % 3 == 0;
    SCOPED_TRACE(folder_entry ? "folder entry \"" + name + "\"" : "entry \"" + name + "/x.txt\"");
    Restart();
    test::WriteFile(dir / "Config.ini", Config("3"));
    PublishManifest(Manifest(build::kStatusToken, "3", {{3, "u3.rar"}}));
    std::vector<mkrar::Entry> entries = UpdateEntries(3);
    entries.push_back(folder_entry ? mkrar::Entry::Folder(name) : mkrar::Entry::File(name + "/x.txt", "x"));
    PublishArchive(3, "u3.rar", {}, entries);
    EXPECT_EQ(Start(), 0);
    ASSERT_EQ(rt.boxes.size(), 1u);
    EXPECT_EQ(rt.boxes[0].text, qlx::core::kArchiveRefused);
    EXPECT_EQ(Versao(), Config("3"));
    for (const std::string& left : test::NamesIn(dir.path()))
      EXPECT_FALSE(std::filesystem::is_directory(test::FsPath(dir / left)) && core::IsLauncherFileName(left)) << left;
    server.Verify();
  }

  // An installation an earlier launcher let such folders into recovers.
  Restart();
  test::WriteFile(dir / "Config.ini", Config("3"));
  std::vector<std::string> planted;
  for (const std::string& name : names) {
    // Config.ini must be a file to start at all; the RAR library's file is
    // there already where the game folder holds it.
    if (qlx::NamesEqual(name, core::kConfigFile) || test::Exists(dir / name)) continue;
    test::MakeFolder(dir / name);
    test::WriteFile(dir / (name + "/kept.txt"), name);
    planted.push_back(name);
  }
  PublishManifest(Manifest(build::kStatusToken, "3", {{3, "u3.rar"}}));
  PublishArchive(3, "u3.rar");
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_EQ(Versao(), Config("4"));
  for (const std::string& name : planted) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(std::filesystem::is_directory(test::FsPath(dir / name)));
    EXPECT_EQ(test::ReadFile(dir / (name + ".qlx-movida/kept.txt")), name);
  }
  server.Verify();
}

// An update that brings the RAR library beside the program replaces it: the
// loaded one is renamed aside (never written over, which Windows refuses for
// a loaded library), the new one is loaded for the next archive, and the old
// copy goes at a later start. A new library is kept only once it has
// extracted the archive that brought it as the launcher's own scan reads it:
// one that does not load, reads nothing or opens nothing is taken out again.
TEST_F(UpdateRunTest, AnUpdateReplacesTheRarLibraryBesideTheProgram) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  const std::string library_name = UnrarLibraryNames().front();
  const std::string library = dir / library_name;
  const std::string aside = library + qlx::core::kAsideSuffix;
  if (!test::Exists(library)) {
    const std::string real = QLX_UNRAR_LIBRARY;
    if (real.empty() || !std::filesystem::exists(test::FsPath(real))) GTEST_SKIP() << "no RAR library at " << real;
    std::filesystem::copy_file(test::FsPath(real), test::FsPath(library));
  }
  const std::string old_bytes = test::ReadFile(library);
  // Bytes after a library's last section do not stop it from loading: a build
  // that differs visibly.
  const std::string new_bytes = old_bytes + "a new build of the library";

  // A library that does not load, one that loads but reads no entry of an
  // archive, and one that opens no archive: each is kept out (the old library
  // put back and serving), the rest of its update stays and is recorded, and
  // the next update is extracted by the old library, whole.
  struct Broken {
    const char* what;
    std::string bytes;
  };
  const Broken libraries[] = {{"not a library", "not a library"},
                              {"reads no entry", test::ReadFile(QLX_READS_NOTHING_UNRAR)},
                              {"opens no archive", test::ReadFile(QLX_OPENS_NOTHING_UNRAR)}};
  for (const Broken& broken_library : libraries) {
    SCOPED_TRACE(std::string("a library that ") + broken_library.what);
    Restart();
    test::WriteFile(dir / "Config.ini", Config("3"));
    std::filesystem::remove(test::FsPath(dir / "data/u4.txt"));
    PublishManifest(Manifest(build::kStatusToken, "4", {{3, "u3.rar"}, {4, "u4.rar"}}));
    std::vector<mkrar::Entry> broken = UpdateEntries(3);
    broken.push_back(mkrar::Entry::File(library_name, broken_library.bytes));
    PublishArchive(3, "u3.rar", {}, broken);
    PublishArchive(4, "u4.rar");
    EXPECT_EQ(Start(), std::nullopt);
    EXPECT_TRUE(rt.boxes.empty()) << rt.boxes.front().text;
    EXPECT_TRUE(window->ok_shown) << "the player plays";
    EXPECT_EQ(Versao(), Config("5"));
    EXPECT_EQ(test::ReadFile(library), old_bytes) << "the old library is back";
    EXPECT_EQ(test::ReadFile(dir / "data/u3.txt"), "update 3");
    EXPECT_EQ(test::ReadFile(dir / "data/u4.txt"), "update 4") << "extracted by the old library";
    EXPECT_FALSE(test::Exists(dir / ".qlx-part"));
    server.Verify();
  }

  // A library that loads, then an update that the new library extracts.
  Restart();
  test::WriteFile(dir / "Config.ini", Config("3"));
  PublishManifest(Manifest(build::kStatusToken, "4", {{3, "u3.rar"}, {4, "u4.rar"}}));
  std::vector<mkrar::Entry> good = UpdateEntries(3);
  good.insert(good.begin(), mkrar::Entry::File(library_name, new_bytes));
  PublishArchive(3, "u3.rar", {}, good);
  PublishArchive(4, "u4.rar");
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(rt.boxes.empty()) << rt.boxes.front().text;
  EXPECT_EQ(Versao(), Config("5"));
  EXPECT_EQ(test::ReadFile(dir / "shared.txt"), "after 4");
  EXPECT_TRUE(test::ReadFile(library) == new_bytes);
  EXPECT_TRUE(test::ReadFile(aside) == old_bytes) << "the old library is kept aside";

  // The next start removes the old copy.
  Restart();
  PublishManifest(Manifest(build::kStatusToken, "4", {}));
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_FALSE(test::Exists(aside));
  EXPECT_TRUE(test::ReadFile(library) == new_bytes);
}

// An update that brings the launcher's program: the new one is placed beside
// the running one, which is left alone, and started (same folder, no
// arguments) to finish the run. The new one first fetches and takes the
// manifest with its own settings, then answers, takes the old program's own
// name (the old one renamed aside, as Windows allows for a running program;
// a player may have renamed it), records the update and goes on with the
// next one; the old program ends without recording it. The old copy goes at
// a later start.
TEST_F(UpdateRunTest, AnUpdateBringingTheProgramIsFinishedByTheNewProgram) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  for (const std::string& own_name : {std::string(ProgramFileName()), std::string("Tirvalo.exe")}) {
    SCOPED_TRACE(own_name);
    const std::string program = dir / own_name;
    const std::string staged = dir / (std::string(ProgramFileName()) + qlx::core::kStagedSuffix);
    const std::string record = dir / qlx::core::kSwapRecord;
    Restart();
    rt.started.clear();
    rt.program_path = program;
    test::WriteFile(program, "old program");
    test::WriteFile(dir / "Config.ini", Config("3"));
    const std::string manifest = Manifest(build::kStatusToken, "4", {{3, "u3.rar"}, {4, "u4.rar"}});
    PublishManifest(manifest);
    std::vector<mkrar::Entry> entries = UpdateEntries(3);
    entries.push_back(mkrar::Entry::File(ProgramFileName(), "new program"));
    PublishArchive(3, "u3.rar", {}, entries);

    // The new program's answer, kept aside while the old program ends.
    bool answered = false;
    rt.on_pump = [&] {
      if (!answered && !rt.started.empty()) {
        std::filesystem::rename(test::FsPath(record), test::FsPath(record + ".answer"));
        answered = true;
      }
    };
    EXPECT_EQ(Start(), 0) << "the old program ends";
    rt.on_pump = nullptr;
    EXPECT_TRUE(rt.boxes.empty()) << rt.boxes.front().text;
    ASSERT_EQ(rt.started.size(), 1u);
    EXPECT_TRUE(std::filesystem::equivalent(test::FsPath(rt.started[0].executable), test::FsPath(staged)))
        << rt.started[0].executable;
    EXPECT_TRUE(rt.started[0].arguments.empty());
    EXPECT_EQ(test::ReadFile(program), "old program") << "the running program is left alone";
    EXPECT_EQ(test::ReadFile(staged), "new program");
    EXPECT_EQ(Versao(), Config("3")) << "recorded by the new program only";
    EXPECT_EQ(test::ReadFile(dir / "data/u3.txt"), "update 3");
    EXPECT_FALSE(test::Exists(dir / "u3.rar"));

    // The new program's start: its proof (the manifest fetched and taken),
    // then it answers, takes the name, records update 3 and applies update 4
    // in the same run.
    std::filesystem::rename(test::FsPath(record + ".answer"), test::FsPath(record));
    Restart();
    rt.program_path = staged;
    PublishManifest(manifest);
    PublishArchive(4, "u4.rar");
    EXPECT_EQ(Start(), std::nullopt);
    EXPECT_TRUE(rt.boxes.empty()) << rt.boxes.front().text;
    EXPECT_TRUE(window->ok_shown);
    EXPECT_EQ(Versao(), Config("5")) << "the hand-over's marks are gone once its first run is done";
    EXPECT_EQ(test::ReadFile(program), "new program");
    EXPECT_EQ(test::ReadFile(program + qlx::core::kAsideSuffix), "old program");
    EXPECT_FALSE(test::Exists(staged));
    EXPECT_FALSE(test::Exists(record));
    if (own_name != ProgramFileName()) {
      EXPECT_FALSE(test::Exists(dir / ProgramFileName())) << "the renamed program is the one replaced";
    }
    EXPECT_EQ(test::ReadFile(dir / "shared.txt"), "after 4");
    server.Verify();

    // A later start removes the old copy.
    Restart();
    rt.program_path = program;
    PublishManifest(manifest);
    EXPECT_EQ(Start(), std::nullopt);
    EXPECT_FALSE(test::Exists(program + qlx::core::kAsideSuffix));
    EXPECT_EQ(test::ReadFile(program), "new program");
    std::filesystem::remove(test::FsPath(program));
  }
  rt.program_path.reset();
}

// A new program that cannot update this installation (its addresses answer no
// manifest, or one not for this build's status token) ends without a word
// before it answers: no window, no box, the old program at its name, nothing
// recorded, the record left for the old one to give up on.
TEST_F(UpdateRunTest, ANewProgramThatCannotUpdateEndsWithoutAnswering) {
  const std::string program = dir / ProgramFileName();
  const std::string staged = program + qlx::core::kStagedSuffix;
  const std::string record = dir / qlx::core::kSwapRecord;
  test::LoopbackHttpServer elsewhere;  // an address the release was built for, serving nothing
  struct Row {
    const char* what;
    bool other_address;
    std::string status;
  };
  const Row rows[] = {{"built for other addresses", true, build::kStatusToken},
                      {"built for another server's status", false, "OutroServidor"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Restart();
    test::WriteFile(program, "old program");
    test::WriteFile(staged, "new program");
    test::WriteFile(dir / "Config.ini", Config("3"));
    test::WriteFile(record, "[Launcher]\r\nVersao=4\r\nPrograma=" + std::string(ProgramFileName()) + "\r\n");
    if (row.other_address) {
      settings.base_url = elsewhere.Url("/updateqlx/");
      elsewhere.Expect("/updateqlx/Atualizar.txt", Reply::Status(404, "Not Found"));
    } else {
      PublishManifest(Manifest(row.status, "3", {}));
    }
    rt.program_path = staged;
    EXPECT_EQ(Start(), 0);
    rt.program_path.reset();
    EXPECT_TRUE(rt.boxes.empty()) << rt.boxes.front().text;
    EXPECT_TRUE(std::find(window->events.begin(), window->events.end(), "visible") == window->events.end())
        << "its window never showed";
    EXPECT_TRUE(test::Exists(record)) << "no answer";
    EXPECT_EQ(test::ReadFile(program), "old program");
    EXPECT_EQ(Versao(), Config("3"));
    EXPECT_FALSE(test::Exists(dir / "tmpInfo.dat"));
    server.Verify();
    elsewhere.Verify();
  }
}

// A new program that is removed or emptied once written (security software),
// that cannot be started, or that never answers: it is taken out again and
// the old program keeps its name, but the rest of the update is recorded, the
// player is told once at the end and the game is offered. A later release
// whose launcher runs is handed over to as usual.
TEST_F(UpdateRunTest, ANewProgramThatDoesNotRunIsLeftOutAndThePlayerPlays) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  const std::string program = dir / ProgramFileName();
  const std::string staged = program + qlx::core::kStagedSuffix;
  struct Row {
    const char* what;
    std::function<void()> on_pump;  // what happens to the new program while the old one runs
    bool start_for_real = false;    // else the start is recorded and no answer ever comes
  };
  const Row rows[] = {
      {"removed once written", [&] { std::filesystem::remove(test::FsPath(staged)); }},
      {"emptied once written", [&] {
         if (test::Exists(staged)) test::WriteFile(staged, "");
       }},
      {"not a program", nullptr, true},
      {"never answers", nullptr},
  };
  test::WriteFile(program, "old program");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Restart();
    test::WriteFile(dir / "Config.ini", Config("3"));
    PublishManifest(Manifest(build::kStatusToken, "4", {{3, "u3.rar"}, {4, "u4.rar"}}));
    std::vector<mkrar::Entry> entries = UpdateEntries(3);
    entries.push_back(mkrar::Entry::File(ProgramFileName(), "a new program that does not run"));
    PublishArchive(3, "u3.rar", {}, entries);
    PublishArchive(4, "u4.rar");
    rt.start_for_real = row.start_for_real;
    rt.on_pump = row.on_pump;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Start(), std::nullopt) << "the run goes on";
    rt.on_pump = nullptr;
    rt.start_for_real = false;
    if (row.start_for_real || row.on_pump) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(qlx::core::kNewProgramAnswerMs))
          << "no wait for an answer that cannot come";
    }
    ASSERT_EQ(rt.boxes.size(), 1u);
    EXPECT_EQ(rt.boxes[0].text, qlx::core::kNewLauncherFailed);
    EXPECT_EQ(rt.boxes[0].icon, MsgIcon::Information);
    EXPECT_EQ(Versao(), Config("5")) << "the update and the next one are recorded";
    EXPECT_EQ(test::ReadFile(dir / "data/u3.txt"), "update 3");
    EXPECT_EQ(test::ReadFile(dir / "shared.txt"), "after 4");
    EXPECT_TRUE(window->ok_shown) << "the game is offered";
    EXPECT_TRUE(window->update_done());
    EXPECT_EQ(test::ReadFile(program), "old program");
    EXPECT_FALSE(test::Exists(staged));
    EXPECT_FALSE(test::Exists(dir / qlx::core::kSwapRecord));
    server.Verify();
  }

  // Told once: the next start has nothing to say.
  Restart();
  PublishManifest(Manifest(build::kStatusToken, "4", {{3, "u3.rar"}, {4, "u4.rar"}}));
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_TRUE(window->ok_shown);

  // A later release with a launcher that runs is handed over to.
  Restart();
  rt.started.clear();
  PublishManifest(Manifest(build::kStatusToken, "5", {{5, "u5.rar"}}));
  std::vector<mkrar::Entry> entries = UpdateEntries(5);
  entries.push_back(mkrar::Entry::File(ProgramFileName(), "a new program that runs"));
  PublishArchive(5, "u5.rar", {}, entries);
  rt.on_pump = [&] {
    if (!rt.started.empty()) std::filesystem::remove(test::FsPath(dir / qlx::core::kSwapRecord));
  };
  EXPECT_EQ(Start(), 0) << "the old program ends on the answer";
  rt.on_pump = nullptr;
  ASSERT_EQ(rt.started.size(), 1u);
  EXPECT_EQ(test::ReadFile(staged), "a new program that runs");
  EXPECT_TRUE(rt.boxes.empty());
}

// A new program that answered and took the name, then ended abruptly in its
// first run (a crash): the next start, which runs it again, puts the old
// program back at the name and starts it; the old one tells the player once
// and offers the game, with the update recorded.
TEST_F(UpdateRunTest, ANewProgramThatCrashedAfterItsAnswerIsReplacedByTheOldOneAtTheNextStart) {
  const std::string program = dir / ProgramFileName();
  test::WriteFile(program, "new program");
  test::WriteFile(program + qlx::core::kAsideSuffix, "old program");
  test::WriteFile(dir / "Config.ini", "[INFO]\r\nVersao=4\r\n[Launcher]\r\nNovo=4\r\n");

  EXPECT_EQ(Start(), 0) << "the new program hands the start to the old one";
  EXPECT_TRUE(rt.boxes.empty());
  ASSERT_EQ(rt.started.size(), 1u);
  EXPECT_TRUE(std::filesystem::equivalent(test::FsPath(rt.started[0].executable), test::FsPath(program)));
  EXPECT_EQ(test::ReadFile(program), "old program");
  EXPECT_EQ(test::ReadFile(program + qlx::core::kUndoneSuffix), "new program");

  // The old program's start.
  Restart();
  PublishManifest(Manifest(build::kStatusToken, "3", {}), 2);
  EXPECT_EQ(Start(), std::nullopt);
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_EQ(rt.boxes[0].text, qlx::core::kNewLauncherFailed);
  EXPECT_TRUE(window->ok_shown);
  EXPECT_EQ(Versao(), Config("4"));
  EXPECT_FALSE(test::Exists(program + qlx::core::kUndoneSuffix));
  // Once.
  Restart();
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_TRUE(window->ok_shown);
}

// A failed download or extraction records nothing for that update and applies
// no later one; the player is told, and the next start tries again.
TEST_F(UpdateRunTest, AnUpdateThatCannotBeAppliedIsTriedAgainNextTime) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  struct Case { const char* name; std::function<void(const std::string& made)> serve; std::optional<std::string> message; };
  const Case cases[] = {
      {"archive missing", [&](const std::string&) { server.Expect("/updateqlx/u3.rar", Reply::Status(404, "not here")); },
       qlx::core::kUpdateIncomplete},
      {"truncated in transfer", [&](const std::string& made) {
         Reply r = Reply::Ok(test::ReadFile(made));
         r.close_after = 40;
         server.Expect("/updateqlx/u3.rar", r);
       }, qlx::core::kUpdateIncomplete},
      {"truncated on the server", [&](const std::string& made) {
         server.Expect("/updateqlx/u3.rar", Reply::Ok(test::ReadFile(made).substr(0, 60)));
       }, std::nullopt},
      {"not a RAR archive", [&](const std::string&) { server.Expect("/updateqlx/u3.rar", Reply::Ok("PK\x03\x04 not rar")); },
       InFolder(dir.path(), "u3.rar") + " não é um arquivo .RAR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    test::WriteFile(dir / "Config.ini", Config("3"));
    PublishManifest(Manifest(build::kStatusToken, "4", {{3, "u3.rar"}, {4, "u4.rar"}}));
    const std::string made = work / "u3.rar";
    mkrar::WriteArchive(made, UpdateEntries(3));
    c.serve(made);
    EXPECT_EQ(Start(), 0);
    ASSERT_EQ(rt.boxes.size(), 1u);
    if (c.message) {
      EXPECT_EQ(rt.boxes[0].text, *c.message);
      EXPECT_EQ(rt.boxes[0].icon, MsgIcon::Critical);
    }
    EXPECT_EQ(Versao(), Config("3"));
    EXPECT_FALSE(test::Exists(dir / "data/u3.txt"));
    EXPECT_FALSE(window->ok_shown);
    server.Verify();  // u4.rar was never asked for
  }

  // The next start applies both.
  PublishManifest(Manifest(build::kStatusToken, "4", {{3, "u3.rar"}, {4, "u4.rar"}}));
  Restart();
  PublishArchive(3, "u3.rar");
  PublishArchive(4, "u4.rar");
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_EQ(Versao(), Config("5"));
  EXPECT_EQ(test::ReadFile(dir / "shared.txt"), "after 4");
}

// An update in the RAR 4 layout whose links keep their targets in their data:
// judged by those targets, made where the extraction makes links and the
// update recorded. On Windows, where it makes none, the update is refused and
// not recorded, and the same start against a mended archive applies it.
TEST_F(UpdateRunTest, AnUpdateWithRar4LinksIsJudgedByTheirStoredTargets) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  mkrar::Options rar4;
  rar4.format = 4;
  const std::vector<mkrar::Entry> entries = {mkrar::Entry::File("data.txt", "data"), mkrar::Entry::Folder("sub"),
                                             mkrar::Entry::Symlink("data_link", "data.txt"),
                                             mkrar::Entry::Symlink("sub/up", "../data.txt")};
  test::WriteFile(dir / "Config.ini", Config("1"));
  PublishManifest(Manifest(build::kStatusToken, "1", {{1, "u1.rar"}}));
  PublishArchive(1, "u1.rar", {}, entries, rar4);
  EXPECT_EQ(Start(), ExtractionMakesLinks() ? std::nullopt : std::optional<int>(0));
  if (ExtractionMakesLinks()) {
    EXPECT_TRUE(rt.boxes.empty());
    EXPECT_EQ(Versao(), Config("2"));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "data_link"), "data.txt");
    EXPECT_EQ(std::filesystem::read_symlink(dir / "sub/up"), "../data.txt");
    EXPECT_EQ(test::ReadFile(dir / "sub/up"), "data");
    return;
  }
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_EQ(rt.boxes[0].text, qlx::core::kArchiveRefused);
  EXPECT_EQ(Versao(), Config("1"));
  EXPECT_FALSE(test::Exists(dir / "data_link"));
  EXPECT_FALSE(test::Exists(dir / "data.txt")) << "the refused archive's other entries are removed";

  Restart();
  PublishManifest(Manifest(build::kStatusToken, "1", {{1, "u1.rar"}}));
  PublishArchive(1, "u1.rar", {}, {mkrar::Entry::File("data.txt", "data")}, rar4);
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_EQ(Versao(), Config("2"));
  EXPECT_EQ(test::ReadFile(dir / "data.txt"), "data");
}

// Every request asks for the file's own bytes; a server that compresses its
// answer anyway (told to compress whatever it sends) is at fault: the player
// is told so, nothing of the compressed body is kept under the file's name,
// and the next start, against a server that sends the file, applies the update.
TEST_F(UpdateRunTest, ACompressedAnswerIsTheServersFaultAndNeverStoredAsTheFile) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  const std::string manifest = Manifest(build::kStatusToken, "1", {{1, "u1.rar"}});
  auto compressed = [](std::string body, const char* encoding) {
    Reply r = Reply::Ok(std::move(body));
    r.headers.emplace_back("Content-Encoding", encoding);
    return r;
  };
  struct Case { const char* what; bool manifest; const char* encoding; };
  const Case cases[] = {
      {"the manifest in gzip", true, "gzip"},
      {"the archive in gzip", false, "gzip"},
      {"the archive in br", false, " br "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    test::WriteFile(dir / "Config.ini", Config("1"));
    if (c.manifest) {
      server.Expect("/updateqlx/Atualizar.txt", compressed("\x1f\x8b compressed", c.encoding));
    } else {
      PublishManifest(manifest);
      server.Expect("/updateqlx/u1.rar", compressed("\x1f\x8b compressed", c.encoding));
    }
    EXPECT_EQ(Start(), 0);
    ASSERT_EQ(rt.boxes.size(), 1u);
    EXPECT_EQ(rt.boxes[0].text, qlx::core::kServerCompressed);
    EXPECT_EQ(Versao(), Config("1"));
    for (const char* name : {"tmpInfo.dat", "u1.rar", "tmpDownload.ini"}) EXPECT_FALSE(test::Exists(dir / name)) << name;
    server.Verify();
  }
  for (const auto& r : server.Requests()) EXPECT_EQ(r.Header("Accept-Encoding"), "identity") << r.target;

  Restart();
  PublishManifest(manifest);
  PublishArchive(1, "u1.rar");
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_EQ(Versao(), Config("2"));
}

// A server that sends its header bytes one by one is given up like a silent
// one, within the least-progress window, on both transfer controls: the
// player is told as for any server fault, nothing is recorded or left, and the
// next start, against a server that answers, applies the update.
TEST_F(UpdateRunTest, AServerThatTricklesItsHeadersIsGivenUpAndTheNextStartCompletes) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  Reply trickle = Reply::Ok("");
  trickle.header_bytes_per_second = 20;          // a byte every 50 ms: never silent
  trickle.header_padding = std::string(2000, 'p');  // the header block takes 100 s
  struct Case { const char* what; bool manifest; std::string message; };
  const Case cases[] = {
      {"the manifest's headers", true, qlx::core::kServerError},
      {"the archive's headers", false, qlx::core::kUpdateIncomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    transfer.min_progress_window = 1s;
    test::WriteFile(dir / "Config.ini", Config("1"));
    const std::string manifest = Manifest(build::kStatusToken, "1", {{1, "u1.rar"}});
    if (c.manifest) {
      Reply slow = trickle;
      slow.body = manifest;
      server.Expect("/updateqlx/Atualizar.txt", slow);
    } else {
      PublishManifest(manifest);
      server.Expect("/updateqlx/u1.rar", trickle);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Start(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "given up long before the header block ends";
    ASSERT_EQ(rt.boxes.size(), 1u);
    EXPECT_EQ(rt.boxes[0].text, c.message);
    EXPECT_EQ(Versao(), Config("1"));
    for (const char* name : {"tmpInfo.dat", "u1.rar"}) EXPECT_FALSE(test::Exists(dir / name)) << name;
    EXPECT_FALSE(window->ok_shown);
    server.Verify();

    Restart();
    PublishManifest(manifest);
    PublishArchive(1, "u1.rar");
    EXPECT_EQ(Start(), std::nullopt);
    EXPECT_TRUE(rt.boxes.empty());
    EXPECT_EQ(Versao(), Config("2"));
    EXPECT_EQ(test::ReadFile(dir / "data/u1.txt"), "update 1");
    test::WriteFile(dir / "Config.ini", Config("1"));
  }
}

TEST_F(UpdateRunTest, AnArchiveNameInAnotherLetterCaseIsOneFileFromDownloadToDeletion) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  test::WriteFile(dir / "Config.ini", Config("1"));
  test::WriteFile(dir / "PATCH1.RAR", "left by an earlier start");
  PublishManifest(Manifest(build::kStatusToken, "1", {{1, "patch1.rar"}}));
  PublishArchive(1, "patch1.rar");
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_EQ(Versao(), Config("2"));
  EXPECT_EQ(test::ReadFile(dir / "data/u1.txt"), "update 1");
  EXPECT_FALSE(test::Exists(dir / "PATCH1.RAR"));
  EXPECT_FALSE(test::Exists(dir / "patch1.rar"));
}

TEST_F(UpdateRunTest, AnUpdateLargerThanTheFreeSpaceIsNotExtracted) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  test::WriteFile(dir / "Config.ini", Config("1"));
  PublishManifest(Manifest(build::kStatusToken, "1", {{1, "u1.rar"}}));
  const std::string made = work / "u1.rar";
  std::vector<mkrar::Entry> entries = UpdateEntries(1);
  entries.push_back(mkrar::Entry::File("data/big.bin", std::string(3 * 1024 * 1024, 'b')));
  mkrar::WriteArchive(made, entries);
  server.Expect("/updateqlx/u1.rar", Reply::Ok(test::ReadFile(made)));
  rt.free_space = 1024 * 1024;
  EXPECT_EQ(Start(), 0);
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_EQ(rt.boxes[0].text, qlx::core::NoRoomMessage(3 * 1024 * 1024 + 8 + 7));  // "... 4 MB livres ..."
  EXPECT_NE(rt.boxes[0].text.find("são necessários 4 MB livres"), std::string::npos) << rt.boxes[0].text;
  EXPECT_EQ(Versao(), Config("1"));
  EXPECT_FALSE(test::Exists(dir / "data/big.bin"));
  EXPECT_FALSE(test::Exists(dir / "shared.txt"));
}

// The RAR library is chosen before the first archive is written: a library
// that appears in the program folder while the run downloads is not loaded.
// (The choice is made once per process; ctest runs this test in one of its own.)
TEST_F(UpdateRunTest, TheLibraryIsLoadedBeforeAnyArchiveIsWritten) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  const std::string stand_in = QLX_FAKE_UNRAR;
  if (stand_in.empty())
    GTEST_SKIP() << "the installation's own RAR library is in the program folder from the start here: no "
                    "library can appear there during a run";
  test::WriteFile(dir / "Config.ini", Config("1"));
  PublishManifest(Manifest(build::kStatusToken, "1", {{1, "u1.rar"}}));
  PublishArchive(1, "u1.rar");
  bool planted = false;
  rt.on_pump = [&] {
    if (!planted && test::Exists(dir / "u1.rar")) {
      std::filesystem::copy_file(stand_in, dir / UnrarLibraryNames().front());
      planted = true;
    }
  };
  EXPECT_EQ(Start(), std::nullopt);
  rt.on_pump = nullptr;
  EXPECT_TRUE(planted);
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_EQ(test::ReadFile(dir / "data/u1.txt"), "update 1") << "extracted by the library chosen before";
  EXPECT_EQ(Versao(), Config("2"));
}

TEST_F(UpdateRunTest, ClosingTheWindowDuringADownloadKeepsTheUpdatePending) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  test::WriteFile(dir / "Config.ini", Config("1"));
  PublishManifest(Manifest(build::kStatusToken, "1", {{1, "u1.rar"}}), 2);
  const std::string made = work / "u1.rar";
  std::vector<mkrar::Entry> big = UpdateEntries(1);
  big.push_back(mkrar::Entry::File("big.bin", std::string(200000, 'b')));
  mkrar::WriteArchive(made, big);
  Reply slow = Reply::Ok(test::ReadFile(made));
  slow.bytes_per_second = 400000;
  server.Expect("/updateqlx/u1.rar", slow);

  // The player closes the window once a fifth of the archive has arrived.
  std::optional<std::size_t> archive_start;  // ProgressBar1 values before the archive's download
  rt.on_pump = [&] {
    if (!archive_start && !window->events.empty() && window->events.back().rfind("arq:", 0) == 0)
      archive_start = window->progress1.size();
    if (archive_start && window->progress1.size() > *archive_start && window->progress1.back() >= 20)
      qlx::core::CloseLauncher(rt);
  };
  EXPECT_EQ(Start(), 0);
  rt.on_pump = nullptr;
  EXPECT_TRUE(test::Exists(dir / "u1.rar")) << "the partial archive stays";
  EXPECT_LT(std::filesystem::file_size(dir / "u1.rar"), std::filesystem::file_size(made));
  EXPECT_EQ(Versao(), Config("1"));
  EXPECT_FALSE(test::Exists(dir / "big.bin"));

  Restart();
  server.Expect("/updateqlx/u1.rar", Reply::Ok(test::ReadFile(made)));
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_EQ(Versao(), Config("2"));
  EXPECT_EQ(test::ReadFile(dir / "big.bin"), std::string(200000, 'b'));
  EXPECT_FALSE(test::Exists(dir / "u1.rar"));
}

// The bar's pixels, row by row.
std::vector<gfx::Pixel> Pixels(const gfx::PixelBuffer& buffer) {
  std::vector<gfx::Pixel> out;
  for (std::int32_t y = 0; y < buffer.height(); ++y) out.insert(out.end(), buffer.row(y), buffer.row(y) + buffer.width());
  return out;
}

// ProgressBar2 shows the run's own count: after the kth archive it is the bar
// of k updates done of N, also for more updates than the bar has whole
// percents (read back from the bar, the count came back rounded to them).
TEST_F(UpdateRunTest, TheUpdatesBarCountsEveryUpdateOfMany) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  const std::string made = work / "one.rar";
  mkrar::WriteArchive(made, {mkrar::Entry::File("x.txt", "x")});
  const std::string bytes = test::ReadFile(made);
  for (int total : {150, 255}) {
    SCOPED_TRACE(total);
    Restart();
    test::WriteFile(dir / "Config.ini", Config("1"));
    std::map<int, std::string> names;
    for (int n = 1; n <= total; ++n) {
      names[n] = "u" + std::to_string(n) + ".rar";
      server.Expect("/updateqlx/" + names[n], Reply::Ok(bytes));
    }
    PublishManifest(Manifest(build::kStatusToken, std::to_string(total), names));
    // The bar's picture while update k extracts (the extraction pumps first).
    const std::set<int> looks = {1, 2, total / 2, total - 1, total};
    std::map<int, std::vector<gfx::Pixel>> seen;
    rt.on_pump = [&] {
      const std::string& last = window->events.back();
      if (last.rfind("bar2:", 0) != 0) return;
      const int k = std::stoi(last.substr(5));
      if (looks.count(k) != 0 && seen.count(k) == 0) seen.emplace(k, Pixels(window->host2.surface()));
    };
    EXPECT_EQ(Start(), std::nullopt);
    rt.on_pump = nullptr;
    EXPECT_EQ(Versao(), Config(std::to_string(total + 1)));

    std::vector<std::string> expected = {"-max:" + std::to_string(total)};
    for (int k = 0; k <= total; ++k) expected.push_back(":" + std::to_string(k));
    EXPECT_EQ(Events("bar2"), expected);
    // What a bar of the window's settings shows at k of N, painted alone.
    for (int k : looks) {
      SCOPED_TRACE(k);
      MemoryControlHost host{521, 13};
      XP_ProgressBar bar{host};
      PropertyBag props;
      props.Set("Color", std::int32_t{0x008000});
      props.Set("Max", std::int32_t{255});
      bar.Initialize();
      bar.ReadProperties(props);
      bar.SetMax(total);
      bar.SetValue(k);
      ASSERT_EQ(seen.count(k), 1u);
      EXPECT_EQ(seen[k], Pixels(host.surface()));
      bar.Terminate();
    }
    EXPECT_NE(seen[total / 2], seen[1]) << "half way is not the start";
    EXPECT_NE(seen[total / 2], seen[total]) << "half way is not the end";
  }
}

}  // namespace
}  // namespace qlx
