// The publish-time check on Linux: its scratch folders, and the real qlx-publish
// binary refusing, or with the options letting through, a folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "archive/rar_library.h"
#include "tests/support/temp_dir.h"
#include "tests/trust/publish_check_lines.h"
#include "tools/mkrar/mkrar.h"
#include "tools/publish/archive_check.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using mkrar::Entry;
using test::kCase;
using test::kLetThrough;
using test::kLink;
using test::kWindowsName;

TEST(PublishCheckScratch, ScratchFoldersAreRemoved) {
  const auto library = archive::MakeLibarchiveLibrary();
  test::TempDir dir("qlx-check");
  mkrar::WriteArchive(dir / "u1.rar", {Entry::File("data/deep/a.txt", "a"), Entry::Folder("empty")});
  // The scratch folders go under TMPDIR: a folder of the test's own, which
  // nothing else writes to.
  test::TempDir tmp("qlx-check-tmp");
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before ? before : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  (void)publish::CheckArchives(*library, dir.path(), {"u1.rar"}, {});
  if (before) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_EQ(test::NamesIn(tmp.path()), std::vector<std::string>{});
}

// The real binary: what it prints, that it writes nothing while a refusal
// stands, and what the options let through.
class PublishCheckTool : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(site);
    ASSERT_EQ(Run(std::string(QLX_KEYGEN) + " --unencrypted '" + (dir / "priv.pem") + "' '" + (dir / "pub.pem") + "'"), 0);
  }
  int Run(const std::string& command) {
    fs::remove(dir / "log");
    const int status = std::system((command + " >'" + (dir / "log") + "' 2>&1 </dev/null").c_str());
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  }
  int Publish(const std::string& extra = "") {
    return Run(std::string(QLX_PUBLISH) + " " + extra + " '" + site + "' '" + (dir / "priv.pem") + "' QS417");
  }
  std::string Log() { return test::ReadFile(dir / "log"); }
  test::TempDir dir{"qlx-check-tool"};
  const std::string site = dir / "updateqlx";
};

TEST_F(PublishCheckTool, RefusesWithOneLinePerProblemAndWritesNothing) {
  mkrar::WriteArchive(site + "/u1.rar", {Entry::File("Readme.txt", "a"), Entry::File("README.txt", "b")});
  mkrar::WriteArchive(site + "/u2.rar", {Entry::File("con.txt", "x"), Entry::Symlink("cur", "data")});
  EXPECT_EQ(Publish(), 1);
  EXPECT_EQ(Log(), "refused: u1.rar: \"README.txt\": it and \"Readme.txt\" of this archive" + kCase + "\n" +
                       "refused: u2.rar: \"con.txt\": a name" + kWindowsName + "\n" + "refused: u2.rar: \"cur\": " +
                       kLink + "\n" + "qlx-publish: players' launchers would refuse this: nothing signed or written\n");
  EXPECT_FALSE(test::Exists(site + "/Atualizar.txt"));
  EXPECT_FALSE(test::Exists(site + "/Atualizar.txt.sig"));

  // The option lets the case collision and the link through, and says so;
  // the Windows name still stops it.
  EXPECT_EQ(Publish("--allow-case-and-links"), 1);
  EXPECT_NE(Log().find("warning: u1.rar: \"README.txt\""), std::string::npos) << Log();
  EXPECT_NE(Log().find("refused: u2.rar: \"con.txt\""), std::string::npos) << Log();
  mkrar::WriteArchive(site + "/u2.rar", {Entry::File("data/ok.txt", "x"), Entry::Symlink("cur", "data")});
  EXPECT_EQ(Publish("--allow-case-and-links"), 0) << Log();
  EXPECT_EQ(Log().find("refused:"), std::string::npos) << Log();
  EXPECT_NE(Log().find("warning: u2.rar: \"cur\": " + kLink + kLetThrough), std::string::npos) << Log();
  EXPECT_TRUE(test::Exists(site + "/Atualizar.txt"));
}

TEST_F(PublishCheckTool, ANewLauncherOnlyWhenTheOperatorSaysSo) {
  mkrar::WriteArchive(site + "/u1.rar", {Entry::File("qlx-launcher.exe", "new"), Entry::File("unrar.dll", "lib")});
  EXPECT_EQ(Publish(), 1);
  EXPECT_NE(Log().find("\"qlx-launcher.exe\": names the launcher's own file"), std::string::npos) << Log();
  // What it brings as the launcher's program must be one (its settings are
  // read: tests/trust/publish_tools_test.cpp); the library alone passes.
  EXPECT_EQ(Publish("--new-launcher"), 1) << Log();
  EXPECT_NE(Log().find("\"qlx-launcher.exe\": no launcher's settings can be read from it"), std::string::npos) << Log();
  mkrar::WriteArchive(site + "/u1.rar", {Entry::File("unrar.dll", "lib")});
  EXPECT_EQ(Publish("--new-launcher"), 0) << Log();
}

TEST_F(PublishCheckTool, AnArchiveNameTheLauncherRefusesIsNamed) {
  mkrar::WriteArchive(site + "/aux.rar", {Entry::File("a.txt", "a")});
  mkrar::WriteArchive(site + "/u1.rar", {Entry::File("a.txt", "a")});
  EXPECT_EQ(Publish(), 1);
  EXPECT_NE(Log().find("refused: aux.rar: an archive name the launcher refuses"), std::string::npos) << Log();
  EXPECT_FALSE(test::Exists(site + "/Atualizar.txt"));
}

}  // namespace
}  // namespace qlx

