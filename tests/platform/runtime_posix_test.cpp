#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "tests/support/temp_dir.h"

namespace qlx {
namespace {

// The names in a folder, sorted: what a failed step must leave unchanged.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PlatformRuntime, PlainFileLookupMatchesCaseAndFindsNoFolder) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  test::WriteFile(dir / "config.ini", "x");
  ::mkdir((dir / "Folder.ini").c_str(), 0755);
  test::WriteFile(dir / "ro.ini", "x");
  ::chmod((dir / "ro.ini").c_str(), 0444);
  EXPECT_TRUE(rt->FindPlainFile(dir / "Config.ini"));
  EXPECT_TRUE(rt->FindPlainFile(dir / "CONFIG.INI"));
  EXPECT_TRUE(rt->FindPlainFile(dir / "ro.ini")) << "read-only files are found";
  EXPECT_FALSE(rt->FindPlainFile(dir / "folder.ini"));
  EXPECT_FALSE(rt->FindPlainFile(dir / "absent.ini"));
}

TEST(PlatformRuntime, DeletionFailsForMissingAndReadOnlyFiles) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  test::WriteFile(dir / "Archive.RAR", "x");
  rt->DeleteFile(dir / "archive.rar");
  EXPECT_FALSE(test::Exists(dir / "Archive.RAR"));
  EXPECT_THROW(rt->DeleteFile(dir / "archive.rar"), Failure);
  test::WriteFile(dir / "ro", "x");
  ::chmod((dir / "ro").c_str(), 0444);
  EXPECT_THROW(rt->DeleteFile(dir / "ro"), Failure);
  EXPECT_TRUE(test::Exists(dir / "ro"));
}

TEST(PlatformRuntime, BinaryWritingTruncatesOnlyWhenAsked) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  test::WriteFile(dir / "f", "0123456789");
  const std::array<std::uint8_t, 3> abc{'a', 'b', 'c'};
  {
    auto f = rt->OpenBinary(dir / "F", false);
    f->Write(abc);
  }
  EXPECT_EQ(test::ReadFile(dir / "f"), "abc3456789");
  {
    auto f = rt->OpenBinary(dir / "f", true);
    f->Write(abc);
    f->Close();
  }
  EXPECT_EQ(test::ReadFile(dir / "f"), "abc");
  ::mkdir((dir / "d").c_str(), 0755);
  EXPECT_THROW(rt->OpenBinary(dir / "d", true), Failure);
  EXPECT_THROW(rt->OpenBinary(dir / "missing/f", true), Failure);
  ::chmod((dir / "f").c_str(), 0444);
  EXPECT_THROW(rt->OpenBinary(dir / "f", true), Failure);
  EXPECT_EQ(test::ReadFile(dir / "f"), "abc");
}

TEST(PlatformRuntime, StartingAMissingProgramFails) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  EXPECT_THROW(rt->StartProcess(dir / "TirvaloQLX.exe", {"TV582"}), Failure);
}

TEST(PlatformRuntime, MessageBoxesGoToStandardError) {
  auto rt = MakePlatformRuntime();
  ::testing::internal::CaptureStderr();
  rt->MessageBox("Texto da caixa", MsgIcon::Critical, "QLX Launcher");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "QLX Launcher: Texto da caixa\n");
}

// On a file system that tells case apart, ResolveCase gives the spelling on disk.
TEST(PosixPaths, ResolveCaseGivesTheSpellingOnDiskAndPrefersTheExactName) {
  test::TempDir dir;
  test::WriteFile(dir / "Config.ini", "x");
  EXPECT_EQ(ResolveCase(dir / "CONFIG.INI"), dir / "Config.ini");
  EXPECT_EQ(ResolveCase(dir / "config.ini"), dir / "Config.ini");
  test::WriteFile(dir / "config.ini", "y");
  EXPECT_EQ(ResolveCase(dir / "config.ini"), dir / "config.ini");
  EXPECT_EQ(ResolveCase(dir / "Config.ini"), dir / "Config.ini");
  const std::string resolved = ResolveCase(dir / "CONFIG.ini");
  EXPECT_TRUE(resolved == dir / "config.ini" || resolved == dir / "Config.ini") << resolved;
}

TEST(AtomicFile, ReplacesContentAndKeepsMode) {
  test::TempDir dir;
  test::WriteFile(dir / "Config.ini", "old");
  ::chmod((dir / "Config.ini").c_str(), 0640);
  ReplaceFileAtomically(dir / "Config.ini", "new");
  EXPECT_EQ(test::ReadFile(dir / "Config.ini"), "new");
  struct stat st {};
  ::stat((dir / "Config.ini").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ReplaceFileAtomically(dir / "New.ini", "created");
  EXPECT_EQ(test::ReadFile(dir / "New.ini"), "created");
}

TEST(AtomicFile, ARefusedReplacementRaisesAndLeavesEverythingAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const test::TempDir&)> arrange;
    std::string target;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"a read-only file", [](const test::TempDir& d) { ::chmod((d / "Config.ini").c_str(), 0444); }, "Config.ini",
       ErrorKind::PermissionDenied},
      {"a missing folder", [](const test::TempDir&) {}, "missing/Config.ini", ErrorKind::FileNotFound},
      {"a folder", [](const test::TempDir& d) { ::mkdir((d / "Saves").c_str(), 0755); }, "Saves",
       ErrorKind::PathFileAccess},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::WriteFile(dir / "Config.ini", "old");
    c.arrange(dir);
    const auto before = Listing(dir.path());
    try {
      ReplaceFileAtomically(dir / c.target, "new");
      ADD_FAILURE() << c.what << ": replaced";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), c.kind) << c.what << ": " << f.what();
    }
    EXPECT_EQ(Listing(dir.path()), before) << c.what << ": no temporary file stays";
    EXPECT_EQ(test::ReadFile(dir / "Config.ini"), "old") << c.what;
  }
}

TEST(PlatformRuntime, WorkingFolderIsWhereRelativePathsGo) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  const auto before = std::filesystem::current_path();
  rt->SetWorkingFolder(dir.path());
  test::WriteFile("relative.txt", "here");
  std::filesystem::current_path(before);
  EXPECT_EQ(test::ReadFile(dir / "relative.txt"), "here");
  try {
    rt->SetWorkingFolder(dir / "missing");
    ADD_FAILURE() << "entered a missing folder";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::FileNotFound);
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
}

}  // namespace
}  // namespace qlx
