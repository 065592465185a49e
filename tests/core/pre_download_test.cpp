// Updates published ahead of their release, against the loopback server with
// real archives and the real update run: a start before the release applies
// what is released, fetches the rest and keeps it unextracted; a start after
// it applies the kept archives without asking for them again. The player's
// clock decides; a kept archive the manifest no longer wants goes; an
// interrupted fetch ahead resumes; the room check counts every kept archive.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/launcher.h"
#include "core/pre_download.h"
#include "core/program_folder.h"
#include "core/run_endings.h"
#include "tests/core/game_world.h"
#include "tests/support/test_platform.h"

namespace qlx {
namespace {

using test::Reply;
using test::World;
using namespace std::chrono_literals;

constexpr std::size_t kPadding = 256 * 1024;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

class PreDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test::ProvideRarLibrary(game.path());
    if (!why.empty()) GTEST_SKIP() << "no RAR library for the update run: " << why;
    w = std::make_unique<World>(game.path(), true);
    w->SetArchives({"u1.rar", "u2.rar", "u3.rar"}, kPadding);
  }

  // The archives as the manifest lists them; `releases[i]` for update i+1
  // (nullopt: released).
  std::vector<core::PublishedArchive> Listed(const std::vector<std::optional<std::int64_t>>& releases) const {
    std::vector<core::PublishedArchive> listed;
    for (std::size_t i = 0; i < w->archives.size() && i < releases.size(); ++i) {
      const std::string& bytes = w->archives[i].second;
      Sha256Hasher hash;
      hash.Update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      listed.push_back({w->archives[i].first, bytes.size(), hash.Final(), releases[i]});
    }
    return listed;
  }
  // Scripts the manifest and its signature for one start.
  void ServeManifest(const std::vector<std::optional<std::int64_t>>& releases,
                     std::optional<core::Freshness> freshness = std::nullopt) {
    const std::string text =
        core::ManifestText(build::kStatusToken, Listed(releases), freshness.value_or(test::Fresh(w->sequence)));
    w->server.Expect("/updateqlx/Atualizar.txt", Reply::Ok(text));
    w->server.Expect("/updateqlx/Atualizar.txt.sig", Reply::Ok(w->Signature(text)));
  }
  void ServeArchive(std::size_t i) { w->server.Expect("/updateqlx/" + w->archives[i].first, Reply::RangedFile(w->archives[i].second)); }
  // The kept name of update i+1's archive as the server holds it now.
  std::string Kept(std::size_t i) const {
    return core::KeptArchiveName(w->archives[i].first, Listed({std::nullopt, std::nullopt, std::nullopt})[i].sha256);
  }
  bool Holds(const std::string& name, const std::string& bytes) const {
    return test::Exists(w->Path(name)) && test::ReadFile(w->Path(name)) == bytes;
  }
  // A start that ends with the game offered and no message.
  void OfferedQuietly() {
    EXPECT_FALSE(w->Start().has_value()) << "the program ended";
    EXPECT_TRUE(w->rt.boxes.empty()) << w->rt.boxes.front().text;
    EXPECT_TRUE(w->window->ok_shown);
    EXPECT_TRUE(w->UpdateDone());
  }
  std::string Game() const { return test::ReadFile(w->Path("game.dat")); }

  test::TempDir game{"qlx-ahead-game"};
  std::unique_ptr<World> w;
};

// Published 40 s ahead: the start before the release applies update 1 and
// keeps update 2's archive; the start after applies it from what was kept:
// the server sees the manifest and its signature only.
TEST_F(PreDownloadTest, KeptBeforeItsReleaseAndAppliedAfterWithoutAnotherRequest) {
  const std::int64_t release = core::ClockNow() + 40;
  ServeManifest({std::nullopt, release});
  ServeArchive(0);
  ServeArchive(1);
  OfferedQuietly();
  w->server.Verify();
  ASSERT_LT(core::ClockNow(), release) << "the first start took longer than the time ahead";
  EXPECT_EQ(w->Versao(), "2");
  EXPECT_EQ(Game(), "update 1");
  EXPECT_TRUE(Holds(Kept(1), w->archives[1].second));
  EXPECT_EQ(w->Files(), (std::set<std::string>{"Config.ini", "game.dat", "padding.bin", Kept(1)}));

  // The next start before the release keeps it as it is, asking for nothing.
  ServeManifest({std::nullopt, release});
  OfferedQuietly();
  w->server.Verify();
  EXPECT_EQ(w->Versao(), "2");

  while (core::ClockNow() < release) std::this_thread::sleep_for(200ms);
  ServeManifest({std::nullopt, release});
  OfferedQuietly();
  w->server.Verify();
  EXPECT_EQ(w->Versao(), "3");
  EXPECT_EQ(Game(), "update 2");
  EXPECT_EQ(w->Files(), (std::set<std::string>{"Config.ini", "game.dat", "padding.bin"}));
}

// A kept archive whose digest the next manifest changes is deleted and the
// new one fetched; one the manifest no longer names is deleted.
TEST_F(PreDownloadTest, AKeptArchiveTheManifestNoLongerWantsGoes) {
  const std::int64_t release = core::ClockNow() + kDay;
  ServeManifest({std::nullopt, release});
  ServeArchive(0);
  ServeArchive(1);
  OfferedQuietly();
  w->server.Verify();
  const std::string before = Kept(1);
  ASSERT_TRUE(test::Exists(w->Path(before)));

  w->SetArchives({"u1.rar", "u2.rar", "u3.rar"}, kPadding, /*salt=*/7);  // another build of update 2
  ServeManifest({std::nullopt, release});
  ServeArchive(1);
  OfferedQuietly();
  w->server.Verify();
  EXPECT_NE(Kept(1), before);
  EXPECT_FALSE(test::Exists(w->Path(before)));
  EXPECT_TRUE(Holds(Kept(1), w->archives[1].second));

  ServeManifest({std::nullopt});  // update 2 withdrawn
  OfferedQuietly();
  w->server.Verify();
  EXPECT_EQ(w->Files(), (std::set<std::string>{"Config.ini", "game.dat", "padding.bin"}));
}

// The player's clock decides. Update 2 is kept by a start whose clock is
// right (released in an hour; the list expires in a day); the next start's
// clock is off by `error` seconds, which the test plays by giving the same
// archives with every time moved by -error.
struct ClockCase {
  const char* name;
  std::int64_t error;  // seconds the clock is ahead (negative: behind)
  bool applied;        // update 2 applied, from the kept archive
  bool expired;        // the list is refused as expired
};

class PlayerClock : public PreDownloadTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(PlayerClock, DecidesTheRelease) {
  const ClockCase& c = GetParam();
  const std::int64_t now = core::ClockNow();
  const core::Freshness fresh{w->sequence, now + kDay, std::nullopt};
  ServeManifest({std::nullopt, now + kHour}, fresh);
  ServeArchive(0);
  ServeArchive(1);
  OfferedQuietly();
  w->server.Verify();
  ASSERT_TRUE(test::Exists(w->Path(Kept(1))));

  ServeManifest({std::nullopt, now + kHour - c.error}, core::Freshness{w->sequence, now + kDay - c.error, std::nullopt});
  if (c.expired) {
    w->Start();
    ASSERT_FALSE(w->rt.boxes.empty());
    EXPECT_EQ(w->rt.boxes.back().text, core::kExpiredList);
  } else {
    OfferedQuietly();
  }
  w->server.Verify();  // the manifest only: a kept archive is never asked for again
  EXPECT_EQ(w->Versao(), c.applied ? "3" : "2");
  EXPECT_EQ(Game(), c.applied ? "update 2" : "update 1");
  EXPECT_EQ(test::Exists(w->Path(Kept(1))), !c.applied) << "kept until it is applied";
}

INSTANTIATE_TEST_SUITE_P(
    Ahead, PlayerClock,
    ::testing::Values(
        // Within the tolerance (a day): an hour behind waits for the release
        // an hour longer; two hours ahead applies it an hour early.
        ClockCase{"BehindWithinTheTolerance", -kHour, false, false},
        ClockCase{"AheadWithinTheTolerance", 2 * kHour, true, false},
        // Beyond it: three days behind applies it three days late; two days
        // ahead is past the list's expiry and its tolerance: nothing applied.
        ClockCase{"BehindBeyondTheTolerance", -3 * kDay, false, false},
        ClockCase{"AheadBeyondTheToleranceOfTheExpiry", 2 * kDay + kHour, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The player closes the launcher half-way through a fetch ahead; the next
// start asks for the rest only and keeps the archive whole.
TEST_F(PreDownloadTest, AClosedFetchAheadResumesAtTheNextStart) {
  const std::int64_t release = core::ClockNow() + kDay;
  ServeManifest({std::nullopt, release});
  ServeArchive(0);
  ServeArchive(1);
  const std::uint64_t half = w->archives[1].second.size() / 2;
  const std::string kept = w->Path(Kept(1));
  w->on_pump = [&] {
    std::error_code ec;
    if (std::filesystem::file_size(test::FsPath(kept), ec) >= half && !ec) core::CloseLauncher(w->rt);
  };
  EXPECT_EQ(w->Start(), 0);
  w->on_pump = nullptr;
  w->server.Verify();
  EXPECT_EQ(w->Versao(), "2");
  const std::uint64_t partial = std::filesystem::file_size(test::FsPath(kept));
  ASSERT_GE(partial, half);
  ASSERT_LT(partial, w->archives[1].second.size());

  const std::size_t since = w->server.Requests().size();
  ServeManifest({std::nullopt, release});
  ServeArchive(1);
  OfferedQuietly();
  const auto requests = w->server.Requests();
  w->server.Verify();
  std::optional<std::string> range;
  for (std::size_t i = since; i < requests.size(); ++i)
    if (requests[i].target == "/updateqlx/u2.rar") range = requests[i].Header("Range");
  EXPECT_EQ(range, "bytes=" + std::to_string(partial) + "-");
  EXPECT_TRUE(Holds(Kept(1), w->archives[1].second));
  EXPECT_EQ(w->Files(), (std::set<std::string>{"Config.ini", "game.dat", "padding.bin", Kept(1)}));
}

// Two updates ahead, room for one: none is fetched (the room at release time
// stays), with no message. Room for both: both are kept. (Update 1 is applied
// already: the room asked is the fetch ahead's alone.)
TEST_F(PreDownloadTest, TheRoomCheckCountsEveryKeptArchive) {
  const std::int64_t release = core::ClockNow() + kDay;
  const std::uint64_t both = w->archives[1].second.size() + w->archives[2].second.size();
  test::WriteFile(w->Path("Config.ini"), "[INFO]\r\nVersao=2\r\n");
  w->rt.free_space = both - 1;
  ServeManifest({std::nullopt, release, release});
  OfferedQuietly();
  w->server.Verify();
  EXPECT_EQ(w->Versao(), "2");
  EXPECT_EQ(w->Files(), (std::set<std::string>{"Config.ini"}));

  w->rt.free_space = both;
  ServeManifest({std::nullopt, release, release});
  ServeArchive(1);
  ServeArchive(2);
  OfferedQuietly();
  w->server.Verify();
  EXPECT_EQ(w->Files(), (std::set<std::string>{"Config.ini", Kept(1), Kept(2)}));
}

}  // namespace
}  // namespace qlx
