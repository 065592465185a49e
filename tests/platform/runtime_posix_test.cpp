/*
 * Tests the POSIX platform runtime, the case-resolving path lookup and atomic file replacement
 * against a real temporary folder. Each test makes a fresh TempDir and, where needed, a runtime
 * from MakePlatformRuntime. It arranges files through the test helpers and raw POSIX calls (chmod,
 * mkdir, symlink, link), then checks both what the call returns or throws and what is left on
 * disk. The working-folder test changes the process-wide current path and restores it before it
 * checks anything, so later tests see the original folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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
  // directory_iterator gives no fixed order, so the names are sorted before two listings are
  // compared.
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Lookup ignores case: the file is written as config.ini but found as Config.ini and CONFIG.INI.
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
  // folder.ini matches the folder Folder.ini when case is ignored, and a folder is not a plain
  // file, so the lookup gives false.
  EXPECT_FALSE(rt->FindPlainFile(dir / "folder.ini"));
  EXPECT_FALSE(rt->FindPlainFile(dir / "absent.ini"));
}

TEST(PlatformRuntime, DeletionFailsForMissingAndReadOnlyFiles) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  test::WriteFile(dir / "Archive.RAR", "x");
  // The name is resolved without regard to case, so archive.rar deletes Archive.RAR, and a second
  // attempt throws because nothing is left.
  rt->DeleteFile(dir / "archive.rar");
  EXPECT_FALSE(test::Exists(dir / "Archive.RAR"));
  EXPECT_THROW(rt->DeleteFile(dir / "archive.rar"), Failure);
  test::WriteFile(dir / "ro", "x");
  ::chmod((dir / "ro").c_str(), 0444);
  // Under POSIX, unlink depends on the folder's write permission, not the file's mode, so this
  // refusal of a 0444 file has to come from the runtime itself.
  EXPECT_THROW(rt->DeleteFile(dir / "ro"), Failure);
  EXPECT_TRUE(test::Exists(dir / "ro"));
}

TEST(PlatformRuntime, BinaryWritingKeepsTheBytesAskedFor) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  const std::array<std::uint8_t, 3> abc{'a', 'b', 'c'};
  struct Case {
    const char* old;  // nullptr: no file yet
    std::uint64_t keep;
    const char* after;
  };
  // KeepBytes{n} keeps the first n bytes, drops the rest and appends what is written. For example,
  // "0123456789" with keep 4 becomes "0123" and then "0123abc".
  const Case cases[] = {
      {nullptr, 0, "abc"},
      {"0123456789", 0, "abc"},
      {"0123456789", 4, "0123abc"},   // the tail beyond the kept bytes goes
      {"0123", 4, "0123abc"},         // appended
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old ? c.old : "(none)") + " keep " + std::to_string(c.keep));
    // Each case starts from no file, which the nullptr case needs; a leftover file would change
    // the result.
    std::remove((dir / "f").c_str());
    if (c.old) test::WriteFile(dir / "f", c.old);
    // An existing file's name matches without regard to case.
    auto f = rt->OpenBinary(dir / (c.old ? "F" : "f"), KeepBytes{c.keep});
    f->Write(abc);
    f->Close();
    EXPECT_EQ(test::ReadFile(dir / "f"), c.after);
  }
  test::WriteFile(dir / "f", "01");
  // Asking to keep 3 bytes of a 2-byte file, or of a file that does not exist, throws.
  EXPECT_THROW(rt->OpenBinary(dir / "f", KeepBytes{3}), Failure) << "fewer bytes than asked to keep";
  EXPECT_THROW(rt->OpenBinary(dir / "new", KeepBytes{3}), Failure);
  // Neither failed open touched the file, so no truncation happens before the checks.
  EXPECT_EQ(test::ReadFile(dir / "f"), "01");

  ::mkdir((dir / "d").c_str(), 0755);
  EXPECT_THROW(rt->OpenBinary(dir / "d", KeepBytes{0}), Failure);
  EXPECT_THROW(rt->OpenBinary(dir / "missing/f", KeepBytes{0}), Failure);
  ::chmod((dir / "f").c_str(), 0444);
  try {
    // Even with keep 0, a read-only file is refused with PermissionDenied, and the check at the
    // end shows it was not emptied.
    rt->OpenBinary(dir / "f", KeepBytes{0});
    ADD_FAILURE() << "a read-only file opened";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::PermissionDenied);
  }
  EXPECT_EQ(test::ReadFile(dir / "f"), "01");
}

// A link standing at a destination is replaced, never written through: the
// file it points at (here outside the folder) keeps its bytes.
TEST(PlatformRuntime, BinaryWritingNeverWritesThroughALink) {
  test::TempDir dir;
  // The second folder gives the link a target outside dir, so the test can see whether writing
  // reached beyond the folder.
  test::TempDir outside{"qlx-outside"};
  auto rt = MakePlatformRuntime();
  const std::array<std::uint8_t, 3> abc{'a', 'b', 'c'};
  struct Case {
    const char* what;
    std::function<void(const std::string& at, const std::string& target)> make;
  };
  const Case cases[] = {
      {"symbolic link to a file", [](const std::string& at, const std::string& target) {
         ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
       }},
      {"symbolic link to nothing yet", [](const std::string& at, const std::string& target) {
         // Removing the target first leaves the symbolic link pointing at nothing.
         std::remove(target.c_str());
         ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
       }},
      {"hard link", [](const std::string& at, const std::string& target) {
         ASSERT_EQ(::link(target.c_str(), at.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = outside / "victim";
    const std::string at = dir / "tmpInfo.dat";
    // Each case removes the link left by the previous one before making its own.
    std::remove(at.c_str());
    test::WriteFile(target, "precious");
    c.make(at, target);
    auto f = rt->OpenBinary(at, KeepBytes{0});
    f->Write(abc);
    f->Close();
    struct stat st {};
    // lstat inspects the name itself rather than what it points at. A regular file with one link
    // shows that the link was replaced by a new plain file.
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(test::ReadFile(at), "abc");
    if (test::Exists(target)) {
      EXPECT_EQ(test::ReadFile(target), "precious");
    } else {
      EXPECT_STREQ(c.what, "symbolic link to nothing yet") << "nothing is created where the link points";
    }
  }
  // Bytes of a file reachable under another name are never kept and written on.
  test::WriteFile(outside / "victim", "precious");
  std::remove((dir / "u1.rar").c_str());
  // The hard link shares its bytes with victim, so keeping 4 of them would mean writing into
  // victim; the open is refused instead.
  ASSERT_EQ(::link((outside / "victim").c_str(), (dir / "u1.rar").c_str()), 0);
  EXPECT_THROW(rt->OpenBinary(dir / "u1.rar", KeepBytes{4}), Failure);
  EXPECT_EQ(test::ReadFile(outside / "victim"), "precious");
}

TEST(PlatformRuntime, FreeSpaceOfAFolder) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
  // Free space is available blocks times fragment size. The cast to 64 bits comes before the
  // multiply, so the product cannot wrap in a narrower type.
  const std::uint64_t expected = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  const std::uint64_t got = rt->FreeSpace(dir.path());
  // Others write to the same disk meanwhile: equal within a few MiB.
  EXPECT_LT(got > expected ? got - expected : expected - got, 64ull << 20);
  EXPECT_GT(got, 0u);
  EXPECT_THROW(rt->FreeSpace(dir / "missing"), Failure);
}

TEST(PlatformRuntime, StartingAMissingProgramFails) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  EXPECT_THROW(rt->StartProcess(dir / "TirvaloQLX.exe", {"TV582"}), Failure);
}

TEST(PlatformRuntime, MessageBoxesGoToStandardError) {
  auto rt = MakePlatformRuntime();
  ::testing::internal::CaptureStderr();
  // The message reaches standard error as "title: text" followed by a newline.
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
  // When both spellings exist, the exact name wins over a case-insensitive match.
  EXPECT_EQ(ResolveCase(dir / "config.ini"), dir / "config.ini");
  EXPECT_EQ(ResolveCase(dir / "Config.ini"), dir / "Config.ini");
  // CONFIG.ini matches neither file exactly, so either spelling is accepted.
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
  // Masking with 0777 compares only the permission bits, leaving out the file-type bits in
  // st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A target that does not exist yet is created.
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
  // The three cases map a read-only file to PermissionDenied, a missing parent folder to
  // FileNotFound and a folder to PathFileAccess.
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
    // The snapshot is taken after arranging, so any difference afterwards can only be a file left
    // behind by the failed replacement.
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
  // The current path is shared by the whole process, so it is restored before any check runs.
  std::filesystem::current_path(before);
  EXPECT_EQ(test::ReadFile(dir / "relative.txt"), "here");
  try {
    rt->SetWorkingFolder(dir / "missing");
    ADD_FAILURE() << "entered a missing folder";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::FileNotFound);
  }
  // A failed SetWorkingFolder leaves the current path where it was.
  EXPECT_EQ(std::filesystem::current_path(), before);
}

}  // namespace
}  // namespace qlx
