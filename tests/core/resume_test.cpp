// Interrupted archive downloads resume at the next start, against the loopback
// server: the player closes the launcher half-way through an archive, and the
// next start asks only for the rest (the server's log shows the range), unless
// what the server or the disk holds says that it must start over. A signing
// build lets the archive's digest decide; an unsigned one resumes only with the
// validator of the first answer, sent as If-Range.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/launcher.h"
#include "core/program_folder.h"
#include "core/update_run.h"
#include "tests/core/game_world.h"
#include "tests/support/test_platform.h"

namespace qlx {
namespace {

using test::Reply;
using test::World;

constexpr std::size_t kPadding = 1 << 20;  // an archive of a little over 1 MiB
const char* kDate = "Tue, 08 Dec 2026 10:00:00 GMT";

// The archive as a file server serves it, with a given validator header.
Reply Ranged(const std::string& bytes, const std::string& header, const std::string& value) {
  Reply r = Reply::RangedFile(bytes, "");
  if (!header.empty()) r.headers.emplace_back(header, value);
  return r;
}

// A 206 whose part starts at byte 0 whatever was asked: the whole archive.
Reply PartFromZero(const std::string& bytes) {
  Reply r = Reply::Ok(bytes);
  r.status = 206;
  r.headers.emplace_back("Content-Range", "bytes 0-" + std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()));
  return r;
}

class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test::ProvideRarLibrary(game.path());
    if (!why.empty()) GTEST_SKIP() << "no RAR library for the update run: " << why;
  }
  // Removes what a start left in the game folder; the installation's own RAR
  // library stays (on Windows it is loaded, and read-only as shipped).
  void EmptyGameFolder() {
    const auto& libraries = UnrarLibraryNames();
    for (const auto& entry : std::filesystem::directory_iterator(test::FsPath(game.path()))) {
      const std::string name = test::Utf8(entry.path().filename());
      if (std::find(libraries.begin(), libraries.end(), name) == libraries.end())
        std::filesystem::remove_all(entry.path());
    }
  }
  void Make(bool signing) {
    world = std::make_unique<World>(game.path(), signing);
    world->SetArchives({"u1.rar"}, kPadding);
  }

  // A start that the player ends by closing the window once half the archive
  // is on disk. The partial archive's size.
  std::uint64_t InterruptedStart(const Reply& archive) {
    World& w = *world;
    w.Serve(true, {}, {}, archive);
    const std::uint64_t half = w.archives[0].second.size() / 2;
    w.on_pump = [&w, half] {
      std::error_code ec;
      if (std::filesystem::file_size(w.Path("u1.rar"), ec) >= half && !ec) qlx::core::CloseLauncher(w.rt);
    };
    EXPECT_EQ(w.Start(), 0);
    w.on_pump = nullptr;
    w.server.Verify();
    EXPECT_EQ(w.Versao(), "1");
    const std::uint64_t partial = std::filesystem::file_size(w.Path("u1.rar"));
    EXPECT_GT(partial, 0u);
    EXPECT_LT(partial, w.archives[0].second.size());
    EXPECT_TRUE(test::Exists(w.Path(qlx::core::kDownloadRecord)));
    return partial;
  }

  // The requests for the archive from `since` on.
  std::vector<test::RecordedRequest> ArchiveRequests(std::size_t since) {
    std::vector<test::RecordedRequest> out;
    const auto all = world->server.Requests();
    for (std::size_t i = since; i < all.size(); ++i)
      if (all[i].target == "/updateqlx/u1.rar") out.push_back(all[i]);
    return out;
  }

  // The second start completes with the archive applied and nothing left.
  void ExpectCompleted() {
    World& w = *world;
    EXPECT_TRUE(w.rt.boxes.empty()) << w.rt.boxes.front().text;
    EXPECT_TRUE(w.window->ok_shown);
    EXPECT_EQ(w.Versao(), "2");
    EXPECT_TRUE(test::ReadFile(w.Path("padding.bin")) == test::Noise(kPadding, 2463534242u + salt))
        << "the archive the server holds now";
    EXPECT_EQ(w.Files(), (std::set<std::string>{"Config.ini", "game.dat", "padding.bin"}));
  }

  test::TempDir game{"qlx-resume-game"};
  std::unique_ptr<World> world;
  std::uint32_t salt = 0;  // of the archive the server holds at the end
};

struct Case {
  const char* name;
  bool signing;
  // The archive's answer at the first start (the interrupted one).
  std::function<Reply(World&)> first;
  // What changes between the starts, given the partial's size.
  std::function<void(World&, std::uint64_t partial, std::uint32_t& salt)> between;
  // The archive's answers at the second start, in order.
  std::function<std::vector<Reply>(World&)> second;
  // The Range of each request for the archive at the second start; "P" stands
  // for the partial's size.
  std::vector<std::string> ranges;
  // The If-Range of the first of them ("" for none).
  std::string if_range;
};

const Case kCases[] = {
    {"SignedAsksOnlyForTheRest", true, [](World& w) { return Reply::RangedFile(w.archives[0].second); }, {},
     [](World& w) { return std::vector<Reply>{Reply::RangedFile(w.archives[0].second)}; }, {"bytes=P-"}, ""},
    {"UnsignedWithItsETagAsksOnlyForTheRest", false,
     [](World& w) { return Reply::RangedFile(w.archives[0].second, "\"v1\""); }, {},
     [](World& w) { return std::vector<Reply>{Reply::RangedFile(w.archives[0].second, "\"v1\"")}; }, {"bytes=P-"},
     "\"v1\""},
    {"UnsignedWithLastModifiedAsksOnlyForTheRest", false,
     [](World& w) { return Ranged(w.archives[0].second, "Last-Modified", kDate); }, {},
     [](World& w) { return std::vector<Reply>{Ranged(w.archives[0].second, "Last-Modified", kDate)}; },
     {"bytes=P-"}, kDate},
    {"SignedServerThatIgnoresRangesRewritesFromZero", true,
     [](World& w) { return Reply::RangedFile(w.archives[0].second); }, {},
     [](World& w) { return std::vector<Reply>{Reply::Ok(w.archives[0].second)}; }, {"bytes=P-"}, ""},
    {"UnsignedServerThatIgnoresRangesRewritesFromZero", false,
     [](World& w) { return Reply::RangedFile(w.archives[0].second, "\"v1\""); }, {},
     [](World& w) {
       Reply whole = Reply::Ok(w.archives[0].second);
       whole.headers.emplace_back("ETag", "\"v1\"");
       return std::vector<Reply>{whole};
     },
     {"bytes=P-"}, "\"v1\""},
    {"A416StartsOver", true, [](World& w) { return Reply::RangedFile(w.archives[0].second); }, {},
     [](World& w) { return std::vector<Reply>{Reply::Status(416), Reply::Ok(w.archives[0].second)}; },
     {"bytes=P-", "bytes=0-"}, ""},
    {"AContentRangeThatStartsElsewhereStartsOver", true,
     [](World& w) { return Reply::RangedFile(w.archives[0].second); }, {},
     [](World& w) { return std::vector<Reply>{PartFromZero(w.archives[0].second), Reply::Ok(w.archives[0].second)}; },
     {"bytes=P-", "bytes=0-"}, ""},
    {"UnsignedContentRangeThatStartsElsewhereStartsOver", false,
     [](World& w) { return Reply::RangedFile(w.archives[0].second, "\"v1\""); }, {},
     [](World& w) { return std::vector<Reply>{PartFromZero(w.archives[0].second), Reply::Ok(w.archives[0].second)}; },
     {"bytes=P-", "bytes=0-"}, "\"v1\""},
    {"SignedArchiveReplacedOnTheServerTheDigestDecides", true,
     [](World& w) { return Reply::RangedFile(w.archives[0].second); },
     [](World& w, std::uint64_t, std::uint32_t& salt) {
       salt = 7;
       w.SetArchives({"u1.rar"}, kPadding, salt);  // and the manifest is signed for the new one
     },
     [](World& w) {
       return std::vector<Reply>{Reply::RangedFile(w.archives[0].second), Reply::RangedFile(w.archives[0].second)};
     },
     {"bytes=P-", "bytes=0-"}, ""},
    {"UnsignedArchiveReplacedOnTheServerTheETagDecides", false,
     [](World& w) { return Reply::RangedFile(w.archives[0].second, "\"v1\""); },
     [](World& w, std::uint64_t, std::uint32_t& salt) {
       salt = 7;
       w.SetArchives({"u1.rar"}, kPadding, salt);
     },
     [](World& w) { return std::vector<Reply>{Reply::RangedFile(w.archives[0].second, "\"v2\"")}; }, {"bytes=P-"},
     "\"v1\""},
    // A server that answers the range whatever If-Range says, with the new
    // file's validator: the part belongs to another file.
    {"UnsignedPartOfAnotherFileStartsOver", false,
     [](World& w) { return Reply::RangedFile(w.archives[0].second, "\"v1\""); },
     [](World& w, std::uint64_t, std::uint32_t& salt) {
       salt = 7;
       w.SetArchives({"u1.rar"}, kPadding, salt);
     },
     [](World& w) {
       Reply ignores = Reply::RangedFile(w.archives[0].second, "\"v2\"");
       ignores.ignore_if_range = true;
       return std::vector<Reply>{ignores, ignores};
     },
     {"bytes=P-", "bytes=0-"}, "\"v1\""},
    {"UnsignedPartWithoutAValidatorStartsOver", false,
     [](World& w) { return Reply::RangedFile(w.archives[0].second, "\"v1\""); }, {},
     [](World& w) {
       Reply bare = Reply::RangedFile(w.archives[0].second, "");
       bare.ignore_if_range = true;
       return std::vector<Reply>{bare, bare};
     },
     {"bytes=P-", "bytes=0-"}, "\"v1\""},
    {"SignedPartialLongerThanSignedStartsOver", true, [](World& w) { return Reply::RangedFile(w.archives[0].second); },
     [](World& w, std::uint64_t, std::uint32_t&) {
       std::ofstream(w.Path("u1.rar"), std::ios::binary | std::ios::app) << std::string(w.archives[0].second.size(), 'x');
     },
     [](World& w) { return std::vector<Reply>{Reply::RangedFile(w.archives[0].second)}; }, {"bytes=0-"}, ""},
    {"SignedResumedArchiveWhoseDigestFailsIsFetchedOnceMoreWhole", true,
     [](World& w) { return Reply::RangedFile(w.archives[0].second); },
     [](World& w, std::uint64_t partial, std::uint32_t&) {
       std::fstream f(w.Path("u1.rar"), std::ios::binary | std::ios::in | std::ios::out);
       f.seekp(static_cast<std::streamoff>(partial / 2));
       f.put('\x5A');  // one byte of the partial is not what the server sent
     },
     [](World& w) {
       return std::vector<Reply>{Reply::RangedFile(w.archives[0].second), Reply::RangedFile(w.archives[0].second)};
     },
     {"bytes=P-", "bytes=0-"}, ""},
    {"UnsignedWithoutAValidatorStartsFromZero", false,
     [](World& w) { return Ranged(w.archives[0].second, "", ""); }, {},
     [](World& w) { return std::vector<Reply>{Reply::RangedFile(w.archives[0].second, "")}; }, {"bytes=0-"}, ""},
    {"UnsignedWithAWeakETagStartsFromZero", false,
     [](World& w) { return Reply::RangedFile(w.archives[0].second, "W/\"v1\""); }, {},
     [](World& w) { return std::vector<Reply>{Reply::RangedFile(w.archives[0].second, "W/\"v1\"")}; }, {"bytes=0-"},
     ""},
};

class ResumeCases : public ResumeTest, public ::testing::WithParamInterface<Case> {};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

TEST_P(ResumeCases, TheNextStartResumesOrStartsOverAsTheAnswerSays) {
  const Case& c = GetParam();
  Make(c.signing);
  World& w = *world;
  const std::uint64_t partial = InterruptedStart(c.first(w));
  if (c.between) c.between(w, partial, salt);

  const std::size_t before = w.server.Requests().size();
  const std::string text = w.Manifest();
  w.server.Expect("/updateqlx/Atualizar.txt", Reply::Ok(text));
  if (c.signing) w.server.Expect("/updateqlx/Atualizar.txt.sig", Reply::Ok(w.Signature(text)));
  for (const Reply& r : c.second(w)) w.server.Expect("/updateqlx/u1.rar", r);
  EXPECT_EQ(w.Start(), std::nullopt);
  ExpectCompleted();
  w.server.Verify();

  const auto requests = ArchiveRequests(before);
  std::vector<std::string> ranges;
  for (const auto& r : requests) ranges.push_back(r.Header("Range").value_or("(none)"));
  std::vector<std::string> expected;
  for (std::string r : c.ranges) {
    if (const auto p = r.find('P'); p != std::string::npos) r.replace(p, 1, std::to_string(partial));
    expected.push_back(r);
  }
  EXPECT_EQ(ranges, expected);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].Header("If-Range").value_or(""), c.if_range);
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_FALSE(requests[i].Header("If-Range")) << "a request from 0 needs no validator";
}

INSTANTIATE_TEST_SUITE_P(Table, ResumeCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// The bar starts at the share already on disk and moves on from there.
TEST_F(ResumeTest, TheBarStartsAtTheShareOnDisk) {
  for (bool signing : {true, false}) {
    SCOPED_TRACE(signing ? "signing" : "unsigned");
    world.reset();
    EmptyGameFolder();
    Make(signing);
    World& w = *world;
    const std::uint64_t partial = InterruptedStart(Reply::RangedFile(w.archives[0].second, "\"v1\""));
    w.Serve(true, {}, {}, Reply::RangedFile(w.archives[0].second, "\"v1\""));
    EXPECT_EQ(w.Start(), std::nullopt);
    ExpectCompleted();
    const auto& values = w.window->progress1;  // the manifest's (and signature's) 100s, then the archive's
    const auto first_of_archive = std::find_if(values.begin(), values.end(), [](int v) { return v < 100; });
    ASSERT_NE(first_of_archive, values.end());
    const int share = static_cast<int>(partial * 100 / w.archives[0].second.size());
    EXPECT_GE(*first_of_archive, share) << "the first value shown";
    EXPECT_LE(*first_of_archive, share + 1);
    EXPECT_TRUE(std::is_sorted(first_of_archive, values.end()));
    EXPECT_EQ(values.back(), 100);
  }
}

// A resumed archive that fails its digest is fetched once more whole; when
// that fails too, the update counts as failed, and nothing unverified stays.
TEST_F(ResumeTest, ADigestThatFailsAgainIsAFailedUpdate) {
  Make(true);
  World& w = *world;
  InterruptedStart(Reply::RangedFile(w.archives[0].second));
  std::string foreign = w.archives[0].second;
  foreign[foreign.size() - 100] ^= 0x01;  // what the server now sends is not what was signed
  w.Serve(false);
  w.server.Expect("/updateqlx/u1.rar", Reply::RangedFile(foreign), 2);
  EXPECT_EQ(w.Start(), 0);
  ASSERT_EQ(w.rt.boxes.size(), 1u);
  EXPECT_EQ(w.rt.boxes[0].text, qlx::core::kUpdateIncomplete);
  EXPECT_EQ(w.Versao(), "1");
  EXPECT_EQ(w.Files(), (std::set<std::string>{"Config.ini"}));
  w.server.Verify();
}

// A partial of an update that is no longer pending, or that the manifest no
// longer names, goes at the next start with its record; one still pending stays.
// A partial under a name the system would run (kept by a launcher before that
// name was refused) goes even while the manifest still names it.
TEST_F(ResumeTest, PartialsOfUpdatesNoLongerPendingAreRemoved) {
  struct Stale {
    const char* what;
    bool signing;
    std::string versao;       // Config.ini before the start
    std::string record_name;  // the archive the record names (update 1)
    std::string manifest_name;
    bool refused = false;  // the manifest names an unsafe archive: the server-error ending
    bool own = false;      // the record names one of the launcher's own files: it stays as it was
  };
  const Stale cases[] = {
      {"the manifest names another archive", true, "1", "old.rar", "u1.rar"},
      {"the manifest names another archive (unsigned)", false, "1", "old.rar", "u1.rar"},
      {"the update is already recorded", true, "2", "u1.rar", "u1.rar"},
      {"the update is already recorded (unsigned)", false, "2", "u1.rar", "u1.rar"},
      {"a partial kept as a library, the manifest mended", false, "1", "bcrypt.dll", "u1.rar"},
      {"a partial kept as a program, the manifest mended", true, "1", "Setup.EXE", "u1.rar"},
      {"a partial kept as a library, still named", false, "1", "bcrypt.dll", "bcrypt.dll", true},
      {"a partial kept as a library, still named (signed)", true, "1", "winhttp.dll", "winhttp.dll", true},
      // A record left by a tampered start names the launcher's own files; the
      // honest server's manifest names none of them.
      {"the record names the program", false, "1", "qlx-launcher", "u1.rar", false, true},
      {"the record names the Windows program", true, "1", "QLX-LAUNCHER.EXE", "u1.rar", false, true},
      {"the record names the trust record", false, "1", "Confianca.ini", "u1.rar", false, true},
      {"the record names the RAR library", true, "1", UnrarLibraryNames().front(), "u1.rar", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world.reset();
    EmptyGameFolder();
    Make(c.signing);
    World& w = *world;
    w.SetArchives({c.manifest_name});
    test::WriteFile(w.Path("Config.ini"), "[INFO]\r\nVersao=" + c.versao + "\r\n");
    // The installation's RAR library, where there is one, stays as it is (it serves the run).
    const bool library = c.record_name == UnrarLibraryNames().front() && test::Exists(w.Path(c.record_name));
    const std::string before = library ? test::ReadFile(w.Path(c.record_name)) : "part of an archive";
    if (!library) test::WriteFile(w.Path(c.record_name), before);
    test::WriteFile(w.Path(qlx::core::kDownloadRecord),
                    "[Download]\r\nAtualizacao=1\r\nArquivo='" + c.record_name + "'\r\nValidador='\"v0\"'\r\n");
    w.Serve(c.versao == "1" && !c.refused);
    std::set<std::string> expected = {"Config.ini"};
    if (c.refused) {
      EXPECT_EQ(w.Start(), 0);
      ASSERT_EQ(w.rt.boxes.size(), 1u);
      EXPECT_EQ(w.rt.boxes[0].text, qlx::core::kServerError);
      EXPECT_EQ(w.Versao(), "1");
    } else {
      EXPECT_EQ(w.Start(), std::nullopt);
      EXPECT_TRUE(w.rt.boxes.empty()) << w.rt.boxes.front().text;
      EXPECT_EQ(w.Versao(), "2");
      if (c.versao == "1") expected.insert("game.dat");
    }
    if (c.own) {
      if (c.record_name != UnrarLibraryNames().front()) expected.insert(c.record_name);  // Files() leaves the library out
      EXPECT_TRUE(test::ReadFile(w.Path(c.record_name)) == before) << "the launcher's file keeps its bytes";
    }
    EXPECT_EQ(w.Files(), expected) << "the record is gone";
    w.server.Verify();
  }
}

// Links planted at the names the launcher downloads to (the manifest's and
// the signature's copies, the archive) and at a stale partial that it deletes:
// the start completes, replacing each link with a file of its own, and what
// the links point at outside the game folder keeps its bytes. (On Windows
// under Wine the links are Unix ones, which Wine shows as plain files.)
TEST_F(ResumeTest, LinksAtTheDownloadNamesAreReplacedNeverWrittenOrDeletedThrough) {
  struct Row {
    const char* what;
    std::vector<std::string> links;  // names in the game folder, each linked to a file outside
    bool stale_partial;              // the record names old.rar, which the start removes
  };
  const Row rows[] = {
      {"links at the manifest, signature and archive names", {"tmpInfo.dat", "tmpInfo.sig", "u1.rar"}, false},
      {"a link at a stale partial's name", {"old.rar"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    world.reset();
    EmptyGameFolder();
    Make(true);
    World& w = *world;
    for (const std::string& name : row.links) {
      test::WriteFile(w.outside / name, "precious");
      const std::string why = test::MakeFileLink(w.outside / name, w.Path(name));
      if (!why.empty()) GTEST_SKIP() << why;
    }
    if (row.stale_partial)
      test::WriteFile(w.Path(qlx::core::kDownloadRecord),
                      "[Download]\r\nAtualizacao=1\r\nArquivo='old.rar'\r\nValidador='\"v0\"'\r\n");
    w.Serve();
    EXPECT_EQ(w.Start(), std::nullopt);
    EXPECT_TRUE(w.rt.boxes.empty()) << w.rt.boxes.front().text;
    EXPECT_EQ(w.Versao(), "2");
    EXPECT_EQ(w.Files(), (std::set<std::string>{"Config.ini", "game.dat", "padding.bin"}));
    for (const std::string& name : row.links) EXPECT_EQ(test::ReadFile(w.outside / name), "precious") << name;
    w.server.Verify();
  }
}

}  // namespace
}  // namespace qlx
