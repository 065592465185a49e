/*
 * Drives UpdateRun and the launcher's free functions against a FakeRuntime that records message
 * boxes, deletions, started programs and endings in a temporary folder. The end of the program is
 * seen as a thrown ProgramEnded, so each test catches it and then reads rt.boxes and rt.events for
 * what was shown and in what order. Version readings come from Config.ini's INFO/Versao or from
 * the manifest's Arquivos/Atualizacoes, each with its own number rule and range check. The last
 * tests start a real shell script to check the game's command line.
 */
#include "core/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/build_config.h"
#include "core/manifest.h"
#include "core/update_run.h"
#include "tests/support/fake_runtime.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_dir.h"

namespace qlx {
namespace {

// The text expected when no installed version can be read.
constexpr const char* kMissingVersion =
    "Não foi encontrado a versão atual do seu Jogo, instale novamente a aplicação";
// The text expected whenever the game cannot be started.
constexpr const char* kAntivirus =
    "Houve um problema ao acessar o executável, verifique se seu antivirus não está deletando o TV.exe "
    "'/TirvaloQLX.exe'";

// Members initialize in declaration order, which this relies on: rt needs dir's path, and run
// needs rt and window.
class LauncherTest : public ::testing::Test {
 protected:
  test::TempDir dir{"qlx-main"};
  test::FakeRuntime rt{dir.path()};
  test::RecordingWindow window;
  qlx::core::UpdateRun run{rt, window.transfer(), window};
};

TEST_F(LauncherTest, ReadVersionOfTheInstallation) {
  // nullopt means the reading must raise Overflow.
  struct Case { const char* content; std::optional<int> expected; };  // nullopt: overflow
  // These read like LeadingNumber and then round halves to even: "2.5" gives 2, "3.5" gives 4, "1
  // 2" gives 12 and "&H0A" gives 10; 256 is the largest value taken, while 257 and -1 raise.
  const Case cases[] = {
      {"[INFO]\r\nVersao=3\r\n", 3}, {"[INFO]\r\n", 0},          {"[INFO]\r\nVersao=\r\n", 0},
      {"[INFO]\nVersao=7abc\n", 7},  {"[INFO]\nVersao=1 2\n", 12}, {"[INFO]\nVersao=2.5\n", 2},
      {"[INFO]\nVersao=3.5\n", 4},   {"[INFO]\nVersao=1,9\n", 1},  {"[INFO]\nVersao=&H0A\n", 10},
      {"[INFO]\nVersao=255\n", 255}, {"[INFO]\nVersao=256\n", 256}, {"[INFO]\nVersao=-1\n", std::nullopt},
      {"[INFO]\nVersao=257\n", std::nullopt}, {"[INFO]\nVersao=1000\n", std::nullopt},
  };
  for (const auto& c : cases) {
    test::WriteFile(dir / "Config.ini", c.content);
    if (c.expected) {
      EXPECT_EQ(run.ReadVersion(1), *c.expected) << c.content;
    } else {
      try {
        run.ReadVersion(1);
        ADD_FAILURE() << c.content;
      } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), ErrorKind::Overflow);
      }
    }
  }
  // A raised Overflow is left to the caller here; ReadVersion itself shows no box for it.
  EXPECT_TRUE(rt.boxes.empty());
}

TEST_F(LauncherTest, ReadVersionOfTheServerAndOtherSelectors) {
  struct Case { const char* manifest; std::optional<int> expected; std::optional<ErrorKind> error; };
  // The manifest's count is strict: trailing text, an empty value, a missing key and empty
  // manifest text all raise TypeMismatch, while "3.5" still rounds to 4.
  const Case cases[] = {
      {"[Arquivos]\nAtualizacoes=5\n", 5, {}},
      {"[Arquivos]\nAtualizacoes=3.5\n", 4, {}},
      {"[Arquivos]\nAtualizacoes=300\n", {}, ErrorKind::Overflow},
      {"[Arquivos]\nAtualizacoes=12abc\n", {}, ErrorKind::TypeMismatch},
      {"[Arquivos]\nAtualizacoes=\n", {}, ErrorKind::TypeMismatch},
      {"[Status]\nNome=QS417\n", {}, ErrorKind::TypeMismatch},
      {"", {}, ErrorKind::TypeMismatch},  // no manifest reads as empty
  };
  for (const auto& c : cases) {
    const qlx::core::Manifest manifest(c.manifest);
    if (c.expected) {
      EXPECT_EQ(manifest.LatestVersion(), *c.expected);
    } else {
      try {
        manifest.LatestVersion();
        ADD_FAILURE() << c.manifest;
      } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), *c.error) << c.manifest;
      }
    }
  }
  // Selector 2 reads the manifest, so it raises until one has been fetched; selectors 3 and 0 read
  // as 0.
  EXPECT_THROW(run.ReadVersion(2), Failure) << "before the manifest is fetched";
  EXPECT_EQ(run.ReadVersion(3), 0);
  EXPECT_EQ(run.ReadVersion(0), 0);
}

TEST_F(LauncherTest, ConfigFoundWithoutRegardToCaseButNotAsAFolderOrHidden) {
  test::WriteFile(dir / "config.INI", "[info]\nversao=4\n");
  EXPECT_EQ(run.ReadVersion(1), 4);
  std::filesystem::remove(dir / "config.INI");
  ::mkdir((dir / "Config.ini").c_str(), 0755);
  test::WriteFile(dir / "tmpInfo.dat", "x");
  EXPECT_THROW(run.ReadVersion(1), ProgramEnded);
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_FALSE(rt.FindPlainFile(dir / ".hidden"));
}

// Without a config, Main shows the box, deletes tmpInfo.dat and ends with code 0, in that order,
// and the window callback never runs.
TEST_F(LauncherTest, MainWithoutConfigShowsTheMessageAndNeverTheWindow) {
  test::WriteFile(dir / "tmpInfo.dat", "[Status]\n");
  bool shown = false;
  try {
    run.Main([&] { shown = true; });
    FAIL() << "the program did not end";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.exit_code, 0);
  }
  EXPECT_FALSE(shown);
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_EQ(rt.boxes[0].text, kMissingVersion);
  EXPECT_EQ(rt.boxes[0].title, "QLX Launcher");
  EXPECT_EQ(rt.boxes[0].icon, MsgIcon::Critical);
  EXPECT_EQ(rt.events, (std::vector<std::string>{std::string("box:") + kMissingVersion, "delete:tmpInfo.dat", "end:0"}));
}

TEST_F(LauncherTest, MainReadsTheVersionThenShowsTheWindow) {
  test::WriteFile(dir / "Config.ini", "[INFO]\nVersao=3\n");
  int shown = 0;
  // The window is shown once, after the local version has been read, and the update is not yet
  // marked done.
  run.Main([&] { ++shown; EXPECT_EQ(run.LocalVersion(), 3); });
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(run.UpdateDone());
}

TEST_F(LauncherTest, CloseLauncherWithAndWithoutManifestCopy) {
  EXPECT_THROW(qlx::core::CloseLauncher(rt), ProgramEnded);
  EXPECT_EQ(rt.events, (std::vector<std::string>{"end:0"}));

  rt.events.clear();
  // The copy is found in any case, and the deletion event names it as tmpInfo.dat.
  test::WriteFile(dir / "TMPINFO.DAT", "x");
  EXPECT_THROW(qlx::core::CloseLauncher(rt), ProgramEnded);
  EXPECT_FALSE(test::Exists(dir / "TMPINFO.DAT"));
  EXPECT_EQ(rt.events, (std::vector<std::string>{"delete:tmpInfo.dat", "end:0"}));
}

TEST_F(LauncherTest, CloseLauncherReturnsAFailureWhenTheDeletionFails) {
  test::WriteFile(dir / "tmpInfo.dat", "x");
  ::chmod((dir / "tmpInfo.dat").c_str(), 0444);
  EXPECT_THROW(qlx::core::CloseLauncher(rt), Failure);
  EXPECT_TRUE(test::Exists(dir / "tmpInfo.dat"));
}

TEST_F(LauncherTest, LaunchGameBeforeTheUpdateIsDoneStartsNothing) {
  rt.start_for_real = true;
  // Even with a runnable game present and real starts on, a launch before the update is done
  // starts nothing and shows the game-start message.
  test::WriteFile(dir / "TirvaloQLX.exe", "#!/bin/sh\n");
  EXPECT_THROW(run.LaunchGame(), ProgramEnded);
  EXPECT_TRUE(rt.started.empty());
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_EQ(rt.boxes[0].text, kAntivirus);
  EXPECT_EQ(rt.boxes[0].title, "Tirvalo Valkren");
}

TEST_F(LauncherTest, LaunchGameWithTheGameMissing) {
  rt.start_for_real = true;
  EXPECT_THROW(qlx::core::LaunchGame(rt, true, build::kLaunchToken), ProgramEnded);
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_EQ(rt.boxes[0].text, kAntivirus);
  EXPECT_EQ(rt.events.back(), "end:0");
}

// A real stand-in game in a folder whose path holds blanks: it must get its own
// path as one argument and the launch token as its only argument.
TEST(LaunchGame, StartsTheGameWithTheTokenFromAFolderWithBlanks) {
  test::TempDir root{"qlx-launch"};
  const std::string folder = root / "My Games/QLX";
  std::filesystem::create_directories(folder);
  // A decoy that a command line split at the blank would start instead.
  test::WriteFile(root / "My", "#!/bin/sh\necho decoy > \"" + root.path() + "/decoy\"\n");
  ::chmod((root / "My").c_str(), 0755);
  const std::string record = root / "args.txt";
  // The script records its argument count, its own path and each argument to a .tmp file and then
  // renames it, so the record appears only when complete.
  test::WriteFile(folder + "/TirvaloQLX.exe",
                  "#!/bin/sh\n{ echo \"$#\"; echo \"$0\"; for a; do echo \"$a\"; done; } > \"" + record + ".tmp\"\n"
                  "mv \"" + record + ".tmp\" \"" + record + "\"\n");
  ::chmod((folder + "/TirvaloQLX.exe").c_str(), 0755);

  test::FakeRuntime rt(folder);
  rt.start_for_real = true;
  EXPECT_THROW(qlx::core::LaunchGame(rt, true, build::kLaunchToken), ProgramEnded);
  EXPECT_TRUE(rt.boxes.empty());

  // The game runs on its own, so this polls for up to 500 × 10 ms = 5 s.
  for (int i = 0; i < 500 && !test::Exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(test::Exists(record)) << "the game did not start";
  // "1" is the argument count; the full path with its blank arrives as one word, followed by the
  // token.
  EXPECT_EQ(test::ReadFile(record), "1\n" + folder + "/TirvaloQLX.exe\n" + build::kLaunchToken + "\n");
  EXPECT_FALSE(test::Exists(root / "decoy"));
}

TEST_F(LauncherTest, RunTopLevelReportsAFailureAndEndsWithNonZeroStatus) {
  try {
    // A Failure raised inside the body becomes one box whose text names its kind, followed by a
    // non-zero exit code.
    qlx::core::RunTopLevel(rt, [] { Raise(ErrorKind::Overflow, "Versao"); });
    FAIL();
  } catch (const ProgramEnded& end) {
    EXPECT_NE(end.exit_code, 0);
  }
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_NE(rt.boxes[0].text.find("Overflow"), std::string::npos);
}

}  // namespace
}  // namespace qlx
