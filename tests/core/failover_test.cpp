// Several update addresses: each request goes to the first address that works,
// against loopback servers at once. The first address fails in each of the
// ways a server fails (refused connection, error status, a corrupted or
// stalled archive, a manifest that is not to be trusted); the next address
// completes the run, an archive continuing from the bytes already on disk, and
// the address that failed is asked nothing more in that run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/download.h"
#include "core/program_folder.h"
#include "core/run_endings.h"
#include "core/server_list.h"
#include "tests/core/game_world.h"
#include "tests/support/test_platform.h"

namespace qlx {
namespace {

using test::LoopbackHttpServer;
using test::Reply;
using test::World;
using namespace std::chrono_literals;

TEST(ServerList, TriesInOrderAndAFailedAddressGoesLast) {
  core::ServerList one("http://a/updateqlx/");
  EXPECT_EQ(one.Order(), std::vector<std::string>{"http://a/updateqlx/"});
  core::ServerList list(" http://a/updateqlx/;http://b/updateqlx/;;http://c/updateqlx/ ");
  EXPECT_EQ(list.Order(), (std::vector<std::string>{"http://a/updateqlx/", "http://b/updateqlx/", "http://c/updateqlx/"}));
  list.Failed("http://a/updateqlx/");
  EXPECT_EQ(list.Order(), (std::vector<std::string>{"http://b/updateqlx/", "http://c/updateqlx/", "http://a/updateqlx/"}));
  list.Failed("http://c/updateqlx/");
  EXPECT_EQ(list.Order(), (std::vector<std::string>{"http://b/updateqlx/", "http://a/updateqlx/", "http://c/updateqlx/"}));
  // A mirror comes after the addresses that have not failed, before those that have.
  list.Add("https://m/updateqlx/");
  list.Add("http://b/updateqlx/");
  EXPECT_EQ(list.Order(), (std::vector<std::string>{"http://b/updateqlx/", "https://m/updateqlx/", "http://a/updateqlx/",
                                                    "http://c/updateqlx/"}));
}

TEST(ServerList, UpdateAddressesHaveTheBuildsForm) {
  for (const char* good : {"http://127.0.0.1:8080/updateqlx/", "https://cdn.example.net/updateqlx/"})
    EXPECT_TRUE(core::IsUpdateAddress(good)) << good;
  for (const char* bad : {"", "ftp://a/updateqlx/", "https:///updateqlx/", "https://a/updateqlx", "https://a/other/",
                          "https://a/updateqlx/x", "https://a b/updateqlx/", "https://a;b/updateqlx/",
                          "https://a?b/updateqlx/", "https://a\\b/updateqlx/", "file://a/updateqlx/"})
    EXPECT_FALSE(core::IsUpdateAddress(bad)) << bad;
}

// Scripts `server` as a copy of the published folder: the manifest, its
// signature in a signing build, and every archive (ranges honoured, with
// `etag`), `archive_times` times each.
void Publish(World& w, LoopbackHttpServer& server, int archive_times = 1, const std::string& etag = "\"v1\"") {
  const std::string text = w.Manifest();
  server.Expect("/updateqlx/Atualizar.txt", Reply::Ok(text));
  if (w.signing()) server.Expect("/updateqlx/Atualizar.txt.sig", Reply::Ok(w.Signature(text)));
  for (const auto& [name, bytes] : w.archives)
    if (archive_times > 0) server.Expect("/updateqlx/" + name, Reply::RangedFile(bytes, etag), archive_times);
}

// The archive's requests that `server` received: their Range and If-Range.
std::vector<std::string> ArchiveRequests(const LoopbackHttpServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.Requests())
    if (r.target.ends_with(".rar"))
      out.push_back(r.target + " " + r.Header("Range").value_or("-") + " " + r.Header("If-Range").value_or("-"));
  return out;
}

struct Row {
  const char* what;
  bool signing;
  // Scripts the first address (w.server), or points it elsewhere (w.base_url's first item).
  std::function<void(World&, std::string& first)> first;
  // Scripts the second address.
  std::function<void(World&, LoopbackHttpServer&)> second;
  // The archive requests the second address must have received ("P": a range
  // from a kept part, any offset above 0).
  std::vector<std::string> second_archives;
};

Reply Stalling(const std::string& bytes, const std::string& etag) {
  Reply r = Reply::RangedFile(bytes, etag);
  r.stall_at = bytes.size() / 2;
  r.stall_for = 5s;
  return r;
}

const Row kRows[] = {
    {"the first refuses connections", true,
     [](World&, std::string& first) {
       first = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/updateqlx/";
     },
     [](World& w, LoopbackHttpServer& s) { Publish(w, s); }, {"/updateqlx/u1.rar bytes=0- -"}},
    {"the first answers 503 to everything", false,
     [](World& w, std::string&) {
       w.server.Serve("/updateqlx/Atualizar.txt", Reply::Status(503, "busy"));
     },
     [](World& w, LoopbackHttpServer& s) { Publish(w, s); }, {"/updateqlx/u1.rar bytes=0- -"}},
    {"the first is busy, back in 20 s", false,
     [](World& w, std::string&) {
       Reply busy = Reply::Status(503, "busy");
       busy.headers.emplace_back("Retry-After", "20");
       w.server.Expect("/updateqlx/Atualizar.txt", busy);
     },
     [](World& w, LoopbackHttpServer& s) { Publish(w, s); }, {"/updateqlx/u1.rar bytes=0- -"}},
    {"the first serves another status token", false,
     [](World& w, std::string&) {
       w.server.Expect("/updateqlx/Atualizar.txt", Reply::Ok("[Status]\r\nNome=outro\r\n[Arquivos]\r\nAtualizacoes=0\r\n"));
     },
     [](World& w, LoopbackHttpServer& s) { Publish(w, s); }, {"/updateqlx/u1.rar bytes=0- -"}},
    {"the first serves a signature of another manifest", true,
     [](World& w, std::string&) {
       w.server.Expect("/updateqlx/Atualizar.txt", Reply::Ok(w.Manifest()));
       w.server.Expect("/updateqlx/Atualizar.txt.sig", Reply::Ok(w.Signature(w.Manifest() + "\r\n")));
     },
     [](World& w, LoopbackHttpServer& s) { Publish(w, s); }, {"/updateqlx/u1.rar bytes=0- -"}},
    {"the first serves a corrupted archive", true,
     [](World& w, std::string&) {
       Publish(w, w.server, 0);
       std::string corrupted = w.archives[0].second;
       corrupted[corrupted.size() / 2] ^= 0x5A;
       w.server.Expect("/updateqlx/u1.rar", Reply::RangedFile(corrupted));
     },
     [](World& w, LoopbackHttpServer& s) {
       s.Expect("/updateqlx/u1.rar", Reply::RangedFile(w.archives[0].second));
     },
     {"/updateqlx/u1.rar bytes=0- -"}},
    {"the first has lost the archive", true,
     [](World& w, std::string&) {
       Publish(w, w.server, 0);
       w.server.Expect("/updateqlx/u1.rar", Reply::Status(404));
     },
     [](World& w, LoopbackHttpServer& s) {
       s.Expect("/updateqlx/u1.rar", Reply::RangedFile(w.archives[0].second));
     },
     {"/updateqlx/u1.rar bytes=0- -"}},
    {"the first stalls in the middle of the archive (signed)", true,
     [](World& w, std::string&) {
       Publish(w, w.server, 0);
       w.server.Expect("/updateqlx/u1.rar", Stalling(w.archives[0].second, ""));
     },
     [](World& w, LoopbackHttpServer& s) {
       s.Expect("/updateqlx/u1.rar", Reply::RangedFile(w.archives[0].second, ""));
     },
     {"/updateqlx/u1.rar P -"}},
    {"the first stalls in the middle of the archive (unsigned, the same file)", false,
     [](World& w, std::string&) {
       Publish(w, w.server, 0);
       w.server.Expect("/updateqlx/u1.rar", Stalling(w.archives[0].second, "\"v1\""));
     },
     [](World& w, LoopbackHttpServer& s) {
       s.Expect("/updateqlx/u1.rar", Reply::RangedFile(w.archives[0].second, "\"v1\""));
     },
     {"/updateqlx/u1.rar P \"v1\""}},
    // Another validator on the next address: its file may be another; the
    // whole file comes again (the server answers If-Range with 200).
    {"the first stalls in the middle of the archive (unsigned, another validator)", false,
     [](World& w, std::string&) {
       Publish(w, w.server, 0);
       w.server.Expect("/updateqlx/u1.rar", Stalling(w.archives[0].second, "\"v1\""));
     },
     [](World& w, LoopbackHttpServer& s) {
       s.Expect("/updateqlx/u1.rar", Reply::RangedFile(w.archives[0].second, "\"mirror-7\""));
     },
     {"/updateqlx/u1.rar P \"v1\""}},
};

class FailoverTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    const std::string why = test::ProvideRarLibrary(game.path());
    if (!why.empty()) GTEST_SKIP() << "no RAR library for the update run: " << why;
  }
  test::TempDir game{"qlx-failover-game"};
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }

TEST_P(FailoverTest, TheNextAddressCompletesTheRun) {
  const Row& row = GetParam();
  World w(game.path(), row.signing);
  w.SetArchives({"u1.rar"}, 1 << 20);
  LoopbackHttpServer mirror;
  std::string first = w.server.Url("/updateqlx/");
  row.first(w, first);
  row.second(w, mirror);
  w.base_url = first + ";" + mirror.Url("/updateqlx/");

  EXPECT_EQ(w.Start(), std::nullopt);
  EXPECT_TRUE(w.rt.boxes.empty()) << w.rt.boxes.front().text;
  EXPECT_EQ(w.Versao(), "2");
  EXPECT_EQ(test::ReadFile(w.Path("game.dat")), "update 1");
  EXPECT_TRUE(test::ReadFile(w.Path("padding.bin")) == test::Noise(1 << 20)) << "the archive the addresses hold";
  // The first address failed: it is kept, to be asked last at the next starts.
  EXPECT_EQ(w.Files(), (std::set<std::string>{"Config.ini", "game.dat", "padding.bin", core::kServerRecord}));
  std::vector<std::string> seen = ArchiveRequests(mirror);
  for (std::string& s : seen) {
    // A range from a kept part shows as P.
    const std::size_t at = s.find(" bytes=");
    if (at != std::string::npos && s.compare(at, 9, " bytes=0-") != 0) s.replace(at, s.find(' ', at + 1) - at, " P");
  }
  EXPECT_EQ(seen, row.second_archives);
  w.server.Verify();
  mirror.Verify();
}

INSTANTIATE_TEST_SUITE_P(Rows, FailoverTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return "Row" + std::to_string(row.index); });

class FailoverEndTest : public FailoverTest {};

// An address that failed is tried last for the rest of the run: the next
// archive goes to the address that worked.
TEST_F(FailoverEndTest, AnAddressThatFailedIsAskedNothingMoreInThatRun) {
  World w(game.path(), true);
  w.SetArchives({"u1.rar", "u2.rar"});
  LoopbackHttpServer mirror;
  Publish(w, w.server, 0);
  w.server.Expect("/updateqlx/u1.rar", Reply::Status(500));
  for (const auto& [name, bytes] : w.archives) mirror.Expect("/updateqlx/" + name, Reply::RangedFile(bytes));
  w.base_url = w.server.Url("/updateqlx/") + ";" + mirror.Url("/updateqlx/");
  EXPECT_EQ(w.Start(), std::nullopt);
  EXPECT_TRUE(w.rt.boxes.empty()) << w.rt.boxes.front().text;
  EXPECT_EQ(w.Versao(), "3");
  EXPECT_EQ(test::ReadFile(w.Path("game.dat")), "update 2");
  w.server.Verify();  // no request for u2.rar
  mirror.Verify();
}

// The mirrors a signed manifest lists serve the archives once the manifest is
// trusted; an unsigned launcher takes no address from the server.
TEST_F(FailoverEndTest, MirrorsOfTheSignedManifestServeTheArchives) {
  for (bool signing : {true, false}) {
    SCOPED_TRACE(signing ? "signing" : "unsigned");
    test::TempDir folder{"qlx-failover-mirrors"};
    ASSERT_EQ(test::ProvideRarLibrary(folder.path()), "");
    World w(folder.path(), signing);
    LoopbackHttpServer mirror;
    w.mirrors = {mirror.Url("/updateqlx/")};
    Publish(w, w.server, 0);
    w.server.Expect("/updateqlx/u1.rar", Reply::Status(503));
    if (signing) mirror.Expect("/updateqlx/u1.rar", Reply::RangedFile(w.archives[0].second));
    w.base_url = w.server.Url("/updateqlx/");
    if (signing) {
      EXPECT_EQ(w.Start(), std::nullopt);
      EXPECT_TRUE(w.rt.boxes.empty()) << w.rt.boxes.front().text;
      EXPECT_EQ(w.Versao(), "2");
    } else {
      EXPECT_EQ(w.Start(), 0);
      ASSERT_EQ(w.rt.boxes.size(), 1u);
      EXPECT_EQ(w.rt.boxes[0].text, core::kUpdateIncomplete);
      EXPECT_EQ(w.Versao(), "1");
      EXPECT_TRUE(mirror.Requests().empty());
    }
    w.server.Verify();
    mirror.Verify();
  }
}

// An address that asks to be asked again later (429 or 503 with Retry-After)
// when no other address works: asked again once the wait has passed, when it
// is within the limit; beyond it, the run ends at once as for any error.
TEST_F(FailoverEndTest, RetryAfterIsHonouredUpToItsLimit) {
  struct Case { const char* what; int status; const char* after; bool waits; };
  const Case cases[] = {
      {"503, back in 1 s", 503, "1", true},
      {"429, back in 1 s", 429, " 1 ", true},
      {"503, back in 2 minutes", 503, "120", false},
      {"503, back at a date", 503, "Fri, 31 Dec 2027 23:59:59 GMT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir folder{"qlx-failover-retry"};
    ASSERT_EQ(test::ProvideRarLibrary(folder.path()), "");
    World w(folder.path(), false);
    Reply busy = Reply::Status(c.status, "busy");
    busy.headers.emplace_back("Retry-After", c.after);
    w.server.Expect("/updateqlx/Atualizar.txt", busy);
    if (c.waits) Publish(w, w.server);
    const auto start = std::chrono::steady_clock::now();
    const std::optional<int> ended = w.Start();
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.waits) {
      EXPECT_EQ(ended, std::nullopt);
      EXPECT_TRUE(w.rt.boxes.empty()) << w.rt.boxes.front().text;
      EXPECT_EQ(w.Versao(), "2");
      EXPECT_GE(took, 1s) << "asked again before the wait had passed";
    } else {
      EXPECT_EQ(ended, 0);
      ASSERT_EQ(w.rt.boxes.size(), 1u);
      EXPECT_EQ(w.rt.boxes[0].text, core::kServerError);
      EXPECT_LT(took, 60s) << "waited beyond the limit";
    }
    w.server.Verify();
  }
}

// A cache or mirror that serves an older list than this installation took
// (signed, and so honest once): refused as outdated, and the next address,
// which has the current list, completes the run.
TEST_F(FailoverEndTest, AnOutdatedListIsRefusedAndTheNextAddressServesTheCurrentOne) {
  World w(game.path(), true);
  LoopbackHttpServer mirror;
  w.sequence = 2;
  Publish(w, mirror);
  w.base_url = mirror.Url("/updateqlx/");
  ASSERT_EQ(w.Start(), std::nullopt);
  ASSERT_EQ(w.Versao(), "2");
  mirror.Verify();

  // The first address still serves sequence 1; the mirror has sequence 3 with update 2.
  w.sequence = 1;
  const std::string stale = w.Manifest();
  w.server.Expect("/updateqlx/Atualizar.txt", Reply::Ok(stale));
  w.server.Expect("/updateqlx/Atualizar.txt.sig", Reply::Ok(w.Signature(stale)));
  w.SetArchives({"u1.rar", "u2.rar"});
  w.sequence = 3;
  const std::string current = w.Manifest();
  mirror.Expect("/updateqlx/Atualizar.txt", Reply::Ok(current));
  mirror.Expect("/updateqlx/Atualizar.txt.sig", Reply::Ok(w.Signature(current)));
  mirror.Expect("/updateqlx/u2.rar", Reply::RangedFile(w.archives[1].second));
  w.base_url = w.server.Url("/updateqlx/") + ";" + mirror.Url("/updateqlx/");
  EXPECT_EQ(w.Start(), std::nullopt);
  EXPECT_TRUE(w.rt.boxes.empty()) << w.rt.boxes.front().text;
  EXPECT_EQ(w.Versao(), "3");
  EXPECT_EQ(test::ReadFile(w.Path("game.dat")), "update 2");
  w.server.Verify();
  mirror.Verify();
}

// Only when every address has failed does the run end, with the message of
// the most telling failure whichever address gave it (an outdated or expired
// list, a compressed answer, over one that could not be reached); nothing is
// recorded, and the next start completes once an address works again.
TEST_F(FailoverEndTest, EveryAddressFailingEndsWithTheMostTellingFailure) {
  struct Case {
    const char* what;
    bool signing;
    std::function<void(World&, LoopbackHttpServer&)> script;
    const char* message;
  };
  auto compressed = [] {
    Reply gz = Reply::Ok("\x1f\x8b");
    gz.headers.emplace_back("Content-Encoding", "gzip");
    return gz;
  };
  const Case cases[] = {
      {"no manifest anywhere", false,
       [](World& w, LoopbackHttpServer& s) {
         w.server.Serve("/updateqlx/Atualizar.txt", Reply::Status(503));
         s.Expect("/updateqlx/Atualizar.txt", Reply::Status(500));
       },
       core::kServerError},
      {"the last address compresses the manifest", false,
       [&](World& w, LoopbackHttpServer& s) {
         w.server.Serve("/updateqlx/Atualizar.txt", Reply::Status(503));
         s.Expect("/updateqlx/Atualizar.txt", compressed());
       },
       core::kServerCompressed},
      {"the first address compresses the manifest, the last is down", false,
       [&](World& w, LoopbackHttpServer& s) {
         w.server.Expect("/updateqlx/Atualizar.txt", compressed());
         s.Expect("/updateqlx/Atualizar.txt", Reply::Status(502));
       },
       core::kServerCompressed},
      {"the first address's list has expired, the last is down", true,
       [](World& w, LoopbackHttpServer& s) {
         w.expired = true;
         const std::string text = w.Manifest();
         w.expired = false;
         w.server.Expect("/updateqlx/Atualizar.txt", Reply::Ok(text));
         w.server.Expect("/updateqlx/Atualizar.txt.sig", Reply::Ok(w.Signature(text)));
         s.Expect("/updateqlx/Atualizar.txt", Reply::Status(503));
       },
       core::kExpiredList},
      {"the first address's list has expired, the last serves a compressed one", true,
       [&](World& w, LoopbackHttpServer& s) {
         w.expired = true;
         const std::string text = w.Manifest();
         w.expired = false;
         w.server.Expect("/updateqlx/Atualizar.txt", Reply::Ok(text));
         w.server.Expect("/updateqlx/Atualizar.txt.sig", Reply::Ok(w.Signature(text)));
         s.Expect("/updateqlx/Atualizar.txt", compressed());
       },
       core::kExpiredList},
      {"no archive anywhere", false,
       [](World& w, LoopbackHttpServer& s) {
         Publish(w, w.server, 0);
         w.server.Expect("/updateqlx/u1.rar", Reply::Status(404));
         s.Expect("/updateqlx/u1.rar", Reply::Status(502));
       },
       core::kUpdateIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir folder{"qlx-failover-all"};
    ASSERT_EQ(test::ProvideRarLibrary(folder.path()), "");
    World w(folder.path(), c.signing);
    LoopbackHttpServer mirror;
    c.script(w, mirror);
    w.base_url = w.server.Url("/updateqlx/") + ";" + mirror.Url("/updateqlx/");
    EXPECT_EQ(w.Start(), 0);
    ASSERT_EQ(w.rt.boxes.size(), 1u);
    EXPECT_EQ(w.rt.boxes[0].text, c.message);
    EXPECT_EQ(w.Versao(), "1");
    EXPECT_EQ(w.Files(), (std::set<std::string>{"Config.ini", core::kServerRecord}));
    w.server.Verify();
    mirror.Verify();

    // The next start, with the second address mended.
    Publish(w, mirror);
    w.base_url = mirror.Url("/updateqlx/");
    EXPECT_EQ(w.Start(), std::nullopt);
    EXPECT_EQ(w.Versao(), "2");
    mirror.Verify();
  }
}

// An address that failed is asked last at the next starts too, for a day: a
// start is not held by an address known to be down. Once it works again (the
// others failing) it is forgotten; a failure older than a day is too.
TEST_F(FailoverEndTest, AnAddressThatFailedIsAskedLastAtTheNextStartsForADay) {
  World w(game.path(), false);
  LoopbackHttpServer mirror;
  const std::string first = w.server.Url("/updateqlx/");
  const std::string second = mirror.Url("/updateqlx/");
  w.base_url = first + ";" + second;
  w.server.Expect("/updateqlx/Atualizar.txt", Reply::Status(500));
  Publish(w, mirror);
  ASSERT_EQ(w.Start(), std::nullopt);
  ASSERT_EQ(w.Versao(), "2");
  const std::string kept = test::ReadFile(w.Path(core::kServerRecord));
  EXPECT_NE(kept.find("Endereco1='" + first + "'"), std::string::npos) << kept;

  // The next start asks the second address first, and the first not at all.
  w.SetArchives({"u1.rar", "u2.rar"});
  Publish(w, mirror, 0);
  mirror.Expect("/updateqlx/u2.rar", Reply::RangedFile(w.archives[1].second));
  ASSERT_EQ(w.Start(), std::nullopt);
  EXPECT_EQ(w.Versao(), "3");
  EXPECT_TRUE(w.server.Requests().empty() || w.server.Requests().size() == 1u) << "asked again although it failed";
  w.server.Verify();
  mirror.Verify();

  // The second fails now: the first is asked after it, works, and is forgotten.
  const std::size_t asked_before = w.server.Requests().size();
  mirror.Expect("/updateqlx/Atualizar.txt", Reply::Status(503));
  w.server.Expect("/updateqlx/Atualizar.txt", Reply::Ok(w.Manifest()));
  ASSERT_EQ(w.Start(), std::nullopt);
  EXPECT_EQ(w.server.Requests().size(), asked_before + 1);
  const std::string now_kept = test::ReadFile(w.Path(core::kServerRecord));
  EXPECT_EQ(now_kept.find(first), std::string::npos) << now_kept;
  EXPECT_NE(now_kept.find(second), std::string::npos) << now_kept;

  // A failure of more than a day ago no longer counts.
  core::ServerList list(first + ";" + second);
  const std::int64_t now = 2'000'000'000;
  test::WriteFile(w.Path(core::kServerRecord), "[Falhas]\r\nEndereco1='" + first + "'\r\nQuando1=" +
                                                   std::to_string(now - 24 * 3600) + "\r\nEndereco2='" + second +
                                                   "'\r\nQuando2=" + std::to_string(now - 24 * 3600 - 1) + "\r\n");
  list.Recall(w.Path(core::kServerRecord), now);
  EXPECT_EQ(list.Order(), (std::vector<std::string>{first, second}));
  core::ServerList later(first + ";" + second);
  later.Recall(w.Path(core::kServerRecord), now - 3600);
  EXPECT_EQ(later.Order(), (std::vector<std::string>{second, first})) << "the latest failure last";
}

// While every address is busy the status line says so and counts the wait
// down; once it has passed the run's own text comes back.
TEST_F(FailoverEndTest, ABusyServerIsToldWithTheWaitCountedDown) {
  World w(game.path(), false);
  Reply busy = Reply::Status(503, "busy");
  busy.headers.emplace_back("Retry-After", "3");
  w.server.Expect("/updateqlx/Atualizar.txt", busy);
  Publish(w, w.server);
  ASSERT_EQ(w.Start(), std::nullopt);
  EXPECT_EQ(w.Versao(), "2");
  std::vector<std::string> status;
  for (const std::string& e : w.window->events)
    if (e.rfind("update:", 0) == 0) status.push_back(e.substr(7));
  const auto first_busy = std::find(status.begin(), status.end(), core::BusyNotice(3s));
  ASSERT_NE(first_busy, status.end()) << ::testing::PrintToString(status);
  EXPECT_NE(std::find(first_busy, status.end(), core::BusyNotice(2s)), status.end());
  const auto last_busy = std::find(first_busy, status.end(), core::BusyNotice(1s));
  ASSERT_NE(last_busy, status.end()) << "counted down to the last second";
  ASSERT_NE(last_busy + 1, status.end());
  EXPECT_EQ(*(last_busy + 1), "Conectando-se ao Servidor de atualizações...");
  EXPECT_EQ(core::BusyNotice(2500ms), "O servidor de atualizações está ocupado. Nova tentativa em 3 s...");
}

// A server that stops sending in the middle of an archive is told on the
// status line while the wait lasts, and left one least-progress window (3 s
// here) after its last bytes, however many came before them; the next
// address then completes the run.
TEST_F(FailoverEndTest, AServerThatStopsSendingIsToldAndLeftAWindowAfterItsLastBytes) {
  World w(game.path(), true);
  w.SetArchives({"u1.rar"}, 1 << 20);
  w.settings.min_progress_window = 3s;
  w.settings.request_timeout = 60s;  // the window alone gives the server up
  LoopbackHttpServer mirror;
  Publish(w, w.server, 0);
  Reply stalling = Reply::RangedFile(w.archives[0].second, "");
  stalling.stall_at = w.archives[0].second.size() / 2;
  stalling.stall_for = 90s;
  w.server.Expect("/updateqlx/u1.rar", stalling);
  mirror.Expect("/updateqlx/u1.rar", Reply::RangedFile(w.archives[0].second, ""));
  w.base_url = w.server.Url("/updateqlx/") + ";" + mirror.Url("/updateqlx/");
  // The last bytes from the first address, and the second's first request.
  using Clock = std::chrono::steady_clock;
  std::size_t shares = 0;
  std::optional<Clock::time_point> last_bytes, next_asked;
  w.on_pump = [&] {
    if (next_asked || !w.window) return;
    if (!mirror.Requests().empty()) {
      next_asked = Clock::now();
    } else if (w.window->progress1.size() != shares) {
      shares = w.window->progress1.size();
      last_bytes = Clock::now();
    }
  };
  ASSERT_EQ(w.Start(), std::nullopt);
  EXPECT_EQ(w.Versao(), "2");
  ASSERT_TRUE(last_bytes && next_asked);
  const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(*next_asked - *last_bytes);
  EXPECT_GE(gap, 2500ms) << "left before a window of silence";
  EXPECT_LT(gap, 4500ms) << "left later than a window after the last bytes";
  std::vector<std::string> status;
  for (const std::string& e : w.window->events)
    if (e.rfind("update:", 0) == 0) status.push_back(e.substr(7));
  const auto told = std::find(status.begin(), status.end(),
                              std::string("O servidor parou de enviar dados. Outro servidor será tentado em 2 s..."));
  EXPECT_NE(told, status.end()) << ::testing::PrintToString(status);
  const auto next = std::find(told, status.end(), std::string(core::kNextServerNotice));
  ASSERT_NE(next, status.end()) << ::testing::PrintToString(status);
  ASSERT_NE(next + 1, status.end());
  EXPECT_EQ(*(next + 1), "Baixando Atualizações...") << "the run's text once bytes come again";
  EXPECT_EQ(status.back(), "Jogo atualizado!");
  EXPECT_EQ(core::SilenceNotice(26s, 30s, false), "O servidor parou de enviar dados. Aguardando mais 4 s...");
  mirror.Verify();
}

}  // namespace
}  // namespace qlx
