// The UnRAR library on Windows, as the launcher finds it: unrar.dll beside the
// program or in the system folder, never in the current folder or on PATH.
// (Beside this test program there is no unrar.dll; beside_win_test.cpp runs
// with the stand-in there.)
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/extract.h"
#include "archive/rar_library.h"
#include "platform/paths.h"
#include "platform/shared_library.h"
#include "platform/text_win.h"  // <windows.h>
#include "tests/support/fake_runtime.h"
#include "tests/support/temp_dir.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// The process's own choice is made once; this test must be the first to ask
// for it in its process (ctest runs each test in a process of its own).
TEST(UnrarChoiceWin, NeverTheCurrentFoldersAndWithoutOneNothingIsExtracted) {
  test::TempDir game{"qlx-game"};
  test::TempDir elsewhere{"qlx-cwd"};
  test::FakeRuntime rt{game.path()};
  // A working stand-in under the library's name in the current folder, and on PATH.
  fs::copy_file(test::FsPath(QLX_FAKE_UNRAR), test::FsPath(elsewhere / "unrar.dll"));
  test::WriteFile(game / "upd.rar", "entry 0 a.txt\n");
  wchar_t previous[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(platform::Widen(elsewhere.path()).c_str()));
  const std::wstring path = platform::Widen(elsewhere.path()) + L";" + _wgetenv(L"PATH");
  ::SetEnvironmentVariableW(L"PATH", path.c_str());

  std::string outcome = "chosen";
  try {
    outcome += ": " + archive::ActiveLibrary().Name();
  } catch (const Failure& f) {
    outcome = f.what();
  }
  std::string extraction = "ok";
  try {
    archive::ExtractArchive(archive::kModeExtract, game / "upd.rar", "");
  } catch (const Failure& f) {
    extraction = f.what();
  }
  ::SetCurrentDirectoryW(previous);

  EXPECT_NE(outcome.find("unrar.dll cannot be loaded"), std::string::npos) << outcome;
  EXPECT_NE(extraction.find("unrar.dll cannot be loaded"), std::string::npos) << extraction;
  EXPECT_FALSE(test::Exists(game / "a.txt"));
  EXPECT_FALSE(test::Exists(elsewhere / "a.txt"));
  EXPECT_TRUE(test::Exists(game / "upd.rar")) << "the archive stays for the next start";
}

// The stand-in's exports are __stdcall and undecorated, as the real library's:
// bound by their plain names, and called many times without unbalancing the
// stack (a call in the wrong convention would leave 4 to 16 bytes on it each time).
TEST(UnrarBindingWin, StdcallExportsByTheirPlainNames) {
  std::string error;
  auto lib = LoadSharedLibrary(QLX_FAKE_UNRAR, &error);
  ASSERT_NE(lib, nullptr) << error;
  for (const char* name : {"RAROpenArchiveEx", "RARCloseArchive", "RARReadHeaderEx", "RARProcessFileW", "RARSetPassword"}) {
    EXPECT_NE(lib->Symbol(name), nullptr) << name;
  }
  EXPECT_EQ(lib->Symbol("RAROpenArchiveEx@4"), nullptr) << "exported decorated";

  test::TempDir game{"qlx-game"};
  test::FakeRuntime rt{game.path()};
  auto unrar = archive::LoadUnrar({QLX_FAKE_UNRAR});
  archive::UseLibraryForTesting(unrar.get());
  std::string script;
  for (int i = 0; i < 200; ++i) script += "entry 0 d/" + std::to_string(i) + ".txt\n";
  test::WriteFile(game / "upd.rar", script);
  EXPECT_NO_THROW(archive::ExtractArchive(archive::kModeExtract, game / "upd.rar", "password"));
  archive::UseLibraryForTesting(nullptr);
  EXPECT_EQ(test::ReadFile(game / "d/199.txt"), "fake:d/199.txt");
}

}  // namespace
}  // namespace qlx
