// Servers and game folders that misbehave, one table: for each, the launcher's
// first start against it (what the player is told, what Config.ini says, what
// is left in the game folder), then a second start once the cause is gone,
// which must complete with nothing of the first left behind.
//
// Everything is real: the loopback HTTP server (nginx over TLS for https), RAR
// archives, signed manifests, the transfer control, the extraction, files in a
// real folder. A full disk is a small tmpfs mounted over the game folder, and a
// read-only folder a read-only remount of it: those rows need root (CI runs as
// root) and skip themselves, saying why, where a tmpfs cannot be mounted.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/launcher.h"
#include "core/update_run.h"
#include "tests/core/game_world.h"
#include "tests/core/tmpfs.h"

namespace qlx {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::Disk;
using test::FillDisk;
using test::Noise;
using test::Tmpfs;
using test::World;

struct Scenario {
  const char* name;
  bool signing;
  Disk disk;
  // The first start: the server's script, and the folder's state before it.
  std::function<void(World&, Tmpfs&)> arrange;
  // What the player is told ("" for nothing: the start completes).
  std::function<std::string(World&)> told;
  // Config.ini's Versao after the first start.
  std::string versao;
  // The game folder after the first start.
  std::set<std::string> left;
  // Removes the cause and scripts the server for the second start; when not
  // given, nothing is pending at the second start.
  std::function<void(World&, Tmpfs&)> cure = {};
  // More checks after the first start, and after the second.
  std::function<void(World&)> check_first = {};
  std::function<void(World&)> check_second = {};
};

std::string FolderMessage(World& w) { return qlx::core::FolderNotWritableMessage(w.folder()); }

// The row's cure for a cause that is gone by itself: the server now answers as it should.
void ServeWell(World& w, Tmpfs&) { w.Serve(); }

const Scenario kScenarios[] = {
    // Answers without a length.
    {"ChunkedAnswersApply", false, Disk::Folder,
     [](World& w, Tmpfs&) {
       Reply manifest = Reply::Ok(w.Manifest());
       manifest.chunked = true;
       Reply archive = Reply::Ok(w.archives[0].second);
       archive.chunked = true;
       w.Serve(true, manifest, {}, archive);
     },
     [](World&) { return std::string(); }, "2", {"Config.ini", "game.dat"}, {},
     [](World& w) { EXPECT_EQ(w.window->progress1.back(), 100); }},
    {"ChunkedSignedArchiveShowsItsShare", true, Disk::Folder,
     [](World& w, Tmpfs&) {
       w.SetArchives({"u1.rar"}, 8000);
       Reply archive = Reply::Ok(w.archives[0].second);
       archive.chunked = true;
       w.Serve(true, {}, {}, archive);
     },
     [](World&) { return std::string(); }, "2", {"Config.ini", "game.dat", "padding.bin"}, {},
     [](World& w) {
       const auto& p = w.window->progress1;
       EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](int v) { return v > 0 && v < 100; }))
           << "the signed size gives the bar its total";
       EXPECT_EQ(p.back(), 100);
     }},

    // A full disk.
    {"DiskFullDuringAnUnsignedArchive", false, Disk::Tmpfs1M,
     [](World& w, Tmpfs&) {
       w.SetArchives({"u1.rar"}, 2 << 20);
       w.Serve();
     },
     [](World&) { return std::string(qlx::core::kNoRoom); }, "1", {"Config.ini"},
     [](World& w, Tmpfs& fs) {
       fs.Remount("8m", false);
       w.Serve();
     }},
    // The room asked for is the whole update's: the archive and its contents
    // beside it until the extraction is over.
    {"NoRoomForASignedArchiveIsToldBeforeItsDownload", true, Disk::Tmpfs1M,
     [](World& w, Tmpfs&) {
       w.SetArchives({"u1.rar"}, 2 << 20);  // a little over 2 MiB, twice: 5 MB needed
       w.Serve(false);                       // and the archive is never asked for
     },
     [](World&) {
       return std::string("Não há espaço livre suficiente no disco para atualizar o jogo: são necessários 5 MB livres. "
                          "Libere espaço e inicie o launcher novamente.");
     },
     "1", {"Config.ini"},
     [](World& w, Tmpfs& fs) {
       fs.Remount("8m", false);
       w.Serve();
     }},
    // The player frees exactly what the message asks for (6 MB for a 3 MiB
    // archive of stored data): the next start downloads and extracts it, with
    // no second message.
    {"TheRoomAskedForIsWhatTheWholeUpdateNeeds", true, Disk::Tmpfs8M,
     [](World& w, Tmpfs& fs) {
       fs.Remount("4608k", false);  // 4.5 MiB
       w.SetArchives({"u1.rar"}, 3 << 20);
       w.Serve(false);
     },
     [](World& w) { return qlx::core::NoRoomMessage(2 * w.archives[0].second.size()); }, "1", {"Config.ini"},
     [](World& w, Tmpfs& fs) {
       constexpr std::uint64_t kMiB = 1 << 20;
       const std::uint64_t asked = (2 * w.archives[0].second.size() + kMiB - 1) / kMiB;
       // What is asked for, beside what the folder holds (Config.ini, the download record).
       fs.Remount(std::to_string(asked * 1024 + 16) + "k", false);
       w.Serve();
     }},
    {"DiskFullForTheManifestIsNotTheServersFault", false, Disk::Tmpfs1M,
     [](World& w, Tmpfs&) {
       FillDisk(w.Path("filler"));
       w.server.Expect("/updateqlx/Atualizar.txt", Reply::Ok(w.Manifest()));
     },
     [](World&) { return std::string(qlx::core::kNoRoom); }, "1", {"Config.ini", "filler"},
     [](World& w, Tmpfs&) {
       std::filesystem::remove(w.Path("filler"));
       w.Serve();
     }},
    {"DiskFullInTheMiddleOfASignedArchiveKeepsItsPartToResume", true, Disk::Tmpfs8M,
     [](World& w, Tmpfs&) {
       w.SetArchives({"u1.rar"}, 2 << 20);
       w.Serve(true, {}, {}, Reply::RangedFile(w.archives[0].second));
       // Another program fills the disk once half of the archive is in.
       w.on_pump = [&w] {
         std::error_code ec;
         if (!w.Files().count("filler") && std::filesystem::file_size(w.Path("u1.rar"), ec) >= (1u << 20) && !ec)
           FillDisk(w.Path("filler"));
       };
     },
     [](World& w) {
       const std::uint64_t size = w.archives[0].second.size();
       return qlx::core::NoRoomMessage(size - std::filesystem::file_size(w.Path("u1.rar")) + size);
     },
     "1", {"Config.ini", "filler", "u1.rar", "tmpDownload.ini"},
     [](World& w, Tmpfs&) {
       w.on_pump = nullptr;
       std::filesystem::remove(w.Path("filler"));
       w.server.Verify();
       w.Serve(true, {}, {}, Reply::RangedFile(w.archives[0].second));
     },
     {},
     [](World& w) {
       const auto requests = w.server.Requests();
       ASSERT_FALSE(requests.empty());
       const std::string range = requests.back().Header("Range").value_or("");
       EXPECT_NE(range, "bytes=0-") << "the second start asks for the rest only";
       EXPECT_EQ(range.rfind("bytes=", 0), 0u);
     }},

    // A Config.ini that cannot be written.
    {"AReadOnlyConfigIniIsTold", false, Disk::Folder,
     [](World& w, Tmpfs&) {
       ::chmod(w.Path("Config.ini").c_str(), 0444);
       w.Serve();
     },
     FolderMessage, "1", {"Config.ini", "game.dat"},
     [](World& w, Tmpfs&) {
       ::chmod(w.Path("Config.ini").c_str(), 0644);
       w.Serve();
     },
     [](World& w) {
       EXPECT_FALSE(w.window->ok_shown) << "the game is not offered as current";
       EXPECT_FALSE(w.UpdateDone());
     }},

    // Faults of the player's folder, not the server's.
    {"AReadOnlyGameFolderIsNotTheServersFault", false, Disk::Tmpfs1M,
     [](World& w, Tmpfs& fs) {
       fs.Remount("1m", true);
       w.server.Expect("/updateqlx/Atualizar.txt", Reply::Ok(w.Manifest()));
     },
     FolderMessage, "1", {"Config.ini"},
     [](World& w, Tmpfs& fs) {
       fs.Remount("1m", false);
       w.Serve();
     }},
    {"AFolderAtTheArchiveNameIsNotTheServersFault", true, Disk::Folder,
     [](World& w, Tmpfs&) {
       std::filesystem::create_directory(w.Path("u1.rar"));
       w.Serve();
     },
     FolderMessage, "1", {"Config.ini", "u1.rar/"},
     [](World& w, Tmpfs&) {
       std::filesystem::remove(w.Path("u1.rar"));
       w.Serve();
     }},

    // Past the signed size.
    {"AnArchiveFarLongerThanSignedIsNeverKept", true, Disk::Folder,
     [](World& w, Tmpfs&) {
       Reply flood = Reply::Ok(w.archives[0].second + Noise(4 << 20));
       flood.chunked = true;  // no length to refuse it by: it must be cut off as it passes
       w.Serve(true, {}, {}, flood);
       w.on_pump = [&w] {
         std::error_code ec;
         const auto size = std::filesystem::file_size(w.Path("u1.rar"), ec);
         if (!ec) {
           EXPECT_LE(size, w.archives[0].second.size());
         }
       };
     },
     [](World&) { return std::string(qlx::core::kUpdateIncomplete); }, "1", {"Config.ini"},
     [](World& w, Tmpfs&) {
       w.on_pump = nullptr;
       w.Serve();
     }},
    {"ASignatureAnswerFarTooLongIsNeverKept", true, Disk::Folder,
     [](World& w, Tmpfs&) {
       Reply flood = Reply::Ok(Noise(4 << 20));
       flood.chunked = true;
       w.Serve(false, {}, flood);
     },
     [](World&) { return std::string(qlx::core::kServerError); }, "1", {"Config.ini"}, ServeWell},

    // Waits that never end.
    {"AManifestThatTricklesIsAServerError", false, Disk::Folder,
     [](World& w, Tmpfs&) {
       Reply trickle = Reply::Ok(w.Manifest());
       trickle.bytes_per_second = 20;
       w.server.Expect("/updateqlx/Atualizar.txt", trickle);
     },
     [](World&) { return std::string(qlx::core::kServerError); }, "1", {"Config.ini"}, ServeWell},
    {"AnArchiveThatTricklesIsAFailedDownload", false, Disk::Folder,
     [](World& w, Tmpfs&) {
       Reply trickle = Reply::Ok(w.archives[0].second);
       trickle.bytes_per_second = 20;
       w.Serve(true, {}, {}, trickle);
     },
     [](World&) { return std::string(qlx::core::kUpdateIncomplete); }, "1", {"Config.ini"}, ServeWell},

    // Links at the download destinations.
    {"LinksAtTheDownloadNamesAreReplacedNotWrittenThrough", true, Disk::Folder,
     [](World& w, Tmpfs&) {
       for (const char* name : {"tmpInfo.dat", "tmpInfo.sig", "u1.rar"}) {
         test::WriteFile(w.outside / name, "precious");
         ASSERT_EQ(::symlink((w.outside / name).c_str(), w.Path(name).c_str()), 0);
       }
       w.Serve();
     },
     [](World&) { return std::string(); }, "2", {"Config.ini", "game.dat"}, {},
     [](World& w) {
       for (const char* name : {"tmpInfo.dat", "tmpInfo.sig", "u1.rar"})
         EXPECT_EQ(test::ReadFile(w.outside / name), "precious") << name;
     }},
    {"ALinkToNothingCreatesNothingWhereItPoints", false, Disk::Folder,
     [](World& w, Tmpfs&) {
       ASSERT_EQ(::symlink((w.outside / "made-by-the-launcher").c_str(), w.Path("u1.rar").c_str()), 0);
       w.Serve();
     },
     [](World&) { return std::string(); }, "2", {"Config.ini", "game.dat"}, {},
     [](World& w) { EXPECT_FALSE(test::Exists(w.outside / "made-by-the-launcher")); }},

    // Archive names in the address.
    {"ArchiveNamesAreRequestedAsTheyStand", false, Disk::Folder,
     [](World& w, Tmpfs&) {
       w.SetArchives({"Patch%201.rar", "patch..rar", "Update 3 (ação).rar"});
       const std::string manifest = w.Manifest();
       w.server.Expect("/updateqlx/Atualizar.txt", Reply::Ok(manifest));
       w.server.Expect("/updateqlx/Patch%201.rar", Reply::Ok(w.archives[0].second));
       w.server.Expect("/updateqlx/patch..rar", Reply::Ok(w.archives[1].second));
       w.server.Expect("/updateqlx/Update%203%20(a%C3%A7%C3%A3o).rar", Reply::Ok(w.archives[2].second));
     },
     [](World&) { return std::string(); }, "4", {"Config.ini", "game.dat"}, {},
     [](World& w) { EXPECT_EQ(test::ReadFile(w.Path("game.dat")), "update 3"); }},

    // Redirects that downgrade.
    {"AnHttpsRequestIsNeverRedirectedToHttp", false, Disk::Folder,
     [](World& w, Tmpfs&) {
       w.tls = std::make_unique<test::TlsSite>(w.tls_dir);
       w.tls->redirects = {{"/moved/Atualizar.txt", w.server.Url("/updateqlx/Atualizar.txt")}};
       const std::string why = w.tls->Start();
       ASSERT_TRUE(why.empty()) << why;
       test::WriteFile(w.tls->www() + "/Atualizar.txt", w.Manifest());
       test::WriteFile(w.tls->www() + "/u1.rar", w.archives[0].second);
       w.settings.ca_file = w.tls->ca_file();
       w.base_url = "https://127.0.0.1:" + std::to_string(w.tls->good_port) + "/moved/";
       w.tls_used = true;
       // Nothing may reach the plain-http server: no script.
     },
     [](World&) { return std::string(qlx::core::kServerError); }, "1", {"Config.ini"},
     [](World& w, Tmpfs&) { w.base_url = "https://127.0.0.1:" + std::to_string(w.tls->good_port) + "/updateqlx/"; },
     {},
     [](World& w) { EXPECT_TRUE(w.server.Requests().empty()) << "plain http was never asked"; }},
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class FailureScenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(FailureScenarios, ToldForWhatItIsAndTheNextStartCompletes) {
  const Scenario& s = GetParam();
  test::TempDir game{"qlx-scenario-game"};
  Tmpfs fs;
  if (s.disk != Disk::Folder) {
    const std::string why = fs.Mount(game.path(), s.disk == Disk::Tmpfs1M ? "1m" : "8m");
    if (!why.empty()) GTEST_SKIP() << why;
  }
  World w(game.path(), s.signing);
  s.arrange(w, fs);
  if (HasFatalFailure()) return;

  // The first start.
  const std::optional<int> first = w.Start();
  const std::string told = s.told(w);
  if (told.empty()) {
    EXPECT_EQ(first, std::nullopt) << "the start completes";
    EXPECT_TRUE(w.rt.boxes.empty()) << w.rt.boxes.front().text;
    EXPECT_TRUE(w.window->ok_shown);
  } else {
    EXPECT_NE(first, std::nullopt) << "the program ends after telling the player";
    ASSERT_EQ(w.rt.boxes.size(), 1u);
    EXPECT_EQ(w.rt.boxes[0].text, told);
    EXPECT_EQ(w.rt.boxes[0].icon, MsgIcon::Critical);
    EXPECT_FALSE(w.window->ok_shown);
  }
  EXPECT_EQ(w.visible_at_first_request, std::optional<bool>(true))
      << "the window and its first caption are up before the server is asked";
  EXPECT_EQ(w.Versao(), s.versao);
  EXPECT_EQ(w.Files(), s.left);
  if (s.check_first) s.check_first(w);
  w.server.Verify();

  // The cause is gone: the next start completes.
  if (s.cure) s.cure(w, fs);
  else w.ServeNothingPending();
  const std::optional<int> second = w.Start();
  EXPECT_EQ(second, std::nullopt);
  EXPECT_TRUE(w.rt.boxes.empty()) << w.rt.boxes.front().text;
  EXPECT_TRUE(w.window->ok_shown);
  EXPECT_EQ(w.Versao(), std::to_string(w.archives.size() + 1));
  EXPECT_EQ(test::ReadFile(w.Path("game.dat")), "update " + std::to_string(w.archives.size()));
  std::set<std::string> installed = {"Config.ini", "game.dat"};
  if (w.padded) installed.insert("padding.bin");
  EXPECT_EQ(w.Files(), installed) << "nothing of the first start is left";
  if (s.check_second) s.check_second(w);
  w.server.Verify();
}

INSTANTIATE_TEST_SUITE_P(Table, FailureScenarios, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qlx
