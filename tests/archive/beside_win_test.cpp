// This program has the stand-in for unrar.dll beside it, under that name: the
// launcher's own way of finding the library (the bare name, looked for beside
// the program and in the system folder) takes it, once per process.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/extract.h"
#include "archive/rar_library.h"
#include "tests/support/fake_runtime.h"
#include "tests/support/temp_dir.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// The process's own choice is made once; this test must be the first to ask
// for it in its process (ctest runs each test in a process of its own).
TEST(UnrarBeside, TheBareNameFindsTheLibraryBesideTheProgramOnce) {
  test::TempDir game{"qlx-game"};  // a program folder without unrar.dll
  test::FakeRuntime rt{game.path()};
  archive::Library& chosen = archive::ActiveLibrary();
  EXPECT_EQ(chosen.Name(), "libunrar (unrar.dll)");

  test::WriteFile(game / "upd.rar", "entry 0 Data/a.txt\n");
  archive::ExtractArchive(archive::kModeExtract, game / "upd.rar", "");
  EXPECT_EQ(test::ReadFile(game / "Data/a.txt"), "fake:Data/a.txt");

  // One that an update brings into the program folder later is not loaded.
  test::WriteFile(game / "unrar.dll", "not a library");
  EXPECT_EQ(&archive::ActiveLibrary(), &chosen);
  EXPECT_EQ(archive::ActiveLibrary().Name(), "libunrar (unrar.dll)");
}

}  // namespace
}  // namespace qlx
