// The operator's tools for an update published ahead of its release: the real
// qlx-publish with --release-at and qlx-check's report of it, on a real folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/manifest.h"
#include "platform/crypto.h"
#include "tests/support/temp_dir.h"
#include "tools/mkrar/mkrar.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class ReleaseAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(site);
    ASSERT_EQ(Run(std::string(QLX_KEYGEN) + " --unencrypted '" + (dir / "priv.pem") + "' '" + (dir / "pub.pem") + "'"), 0);
    Add("u1.rar", "one");
    ASSERT_EQ(Publish(), 0) << Log();
  }
  int Run(const std::string& command) {
    const int status = std::system((command + " >'" + (dir / "log") + "' 2>&1 </dev/null").c_str());
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  }
  void Add(const std::string& name, const std::string& content) {
    mkrar::WriteArchive(site + "/" + name, {mkrar::Entry::File("data.txt", content)});
  }
  int Publish(const std::string& extra = "") {
    return Run(std::string(QLX_PUBLISH) + " " + extra + " '" + site + "' '" + (dir / "priv.pem") + "' QS417");
  }
  int Check() { return Run(std::string(QLX_CHECK) + " --public-key '" + (dir / "pub.pem") + "' '" + site + "'"); }
  core::Manifest Published() const { return core::Manifest(test::ReadFile(site + "/Atualizar.txt")); }
  std::string Log() { return test::ReadFile(dir / "log"); }

  test::TempDir dir{"qlx-ahead-tools"};
  const std::string site = dir / "updateqlx";
};

// --release-at marks the updates this publish adds, in the signed manifest,
// under keys old launchers do not read: they still count the released ones.
// A later publish keeps the time until it has passed; qlx-check reports it.
TEST_F(ReleaseAhead, PublishMarksTheNewUpdatesAndCheckReportsThem) {
  const std::string at = core::UtcTimeText(Now() + 7200);
  Add("u2.rar", "two");
  Add("u3.rar", "three");
  ASSERT_EQ(Publish("--release-at " + at), 0) << Log();
  EXPECT_NE(Log().find("update 2: published ahead, released at " + at), std::string::npos) << Log();
  core::Manifest m = Published();
  EXPECT_EQ(m.LatestVersion(), 1) << "what launchers without pre-download apply";
  EXPECT_EQ(m.Value("Arquivos", "Futuras"), "2");
  ASSERT_EQ(m.Upcoming().size(), 2u);
  EXPECT_EQ(m.Upcoming()[0].name, "u2.rar");
  EXPECT_EQ(core::UtcTimeText(m.Upcoming()[1].release_at), at);
  EXPECT_EQ(m.ReleasedVersion(Now()), 1);
  EXPECT_EQ(m.ReleasedVersion(Now() + 7200), 3);
  EXPECT_TRUE(VerifyP256Signature(m.data(), [&] {
    const std::string sig = test::ReadFile(site + "/Atualizar.txt.sig");
    return std::vector<std::uint8_t>(sig.begin(), sig.end());
  }(), test::ReadFile(dir / "pub.pem")));

  ASSERT_EQ(Check(), 0) << Log();
  EXPECT_NE(Log().find("1 update(s)"), std::string::npos) << Log();
  EXPECT_NE(Log().find("update 2 (u2.rar) is published ahead: released at " + at), std::string::npos) << Log();
  EXPECT_NE(Log().find("update 3 (u3.rar) is published ahead: released at " + at), std::string::npos) << Log();

  // A changed archive published ahead is refused like any other.
  const std::string u3 = test::ReadFile(site + "/u3.rar");
  Add("u3.rar", "three, rebuilt");
  EXPECT_EQ(Check(), 1) << Log();
  EXPECT_NE(Log().find("u3.rar"), std::string::npos) << Log();
  test::WriteFile(site + "/u3.rar", u3);

  // A refresh keeps the release; a publish adding u4 without a time, or with
  // one before the announced release or in the past, is refused untouched.
  ASSERT_EQ(Publish("--refresh"), 0) << Log();
  EXPECT_EQ(Published().Upcoming().size(), 2u);
  const std::string refreshed = test::ReadFile(site + "/Atualizar.txt");
  Add("u4.rar", "four");
  EXPECT_EQ(Publish(), 1);
  EXPECT_NE(Log().find("--release-at"), std::string::npos) << Log();
  EXPECT_EQ(Publish("--release-at " + core::UtcTimeText(Now() + 3600)), 1);
  EXPECT_EQ(Publish("--release-at " + core::UtcTimeText(Now() - 60)), 1);
  EXPECT_EQ(Publish("--release-at 2026-13-01T00:00:00Z"), 2);
  EXPECT_EQ(test::ReadFile(site + "/Atualizar.txt"), refreshed);
  const std::string later = core::UtcTimeText(Now() + 3 * 86400);
  ASSERT_EQ(Publish("--release-at " + later), 0) << Log();
  m = Published();
  ASSERT_EQ(m.Upcoming().size(), 3u);
  EXPECT_EQ(core::UtcTimeText(m.Upcoming()[0].release_at), at);
  EXPECT_EQ(core::UtcTimeText(m.Upcoming()[2].release_at), later);
}

// Once the time has passed, a publish releases the updates for every launcher:
// "Atualizacoes" counts them and no "Futuras" is left.
TEST_F(ReleaseAhead, APublishAfterTheReleaseReleasesForEveryLauncher) {
  Add("u2.rar", "two");
  ASSERT_EQ(Publish("--release-at " + core::UtcTimeText(Now() + 2)), 0) << Log();
  EXPECT_EQ(Published().LatestVersion(), 1);
  while (Now() < Published().Upcoming()[0].release_at + 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(Check(), 0) << Log();
  EXPECT_NE(Log().find("passed: launchers apply it; publish again so that older launchers do"), std::string::npos)
      << Log();
  ASSERT_EQ(Publish(), 0) << Log();
  EXPECT_EQ(Published().LatestVersion(), 2);
  EXPECT_TRUE(Published().Value("Arquivos", "Futuras").empty());
  EXPECT_TRUE(Published().Upcoming().empty());
}

}  // namespace
}  // namespace qlx
