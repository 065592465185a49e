// libunrar bound by name: a stand-in library built by the tests is loaded from
// the program folder like the real one.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fake_runtime.h"
#include "archive/extract.h"
#include "archive/rar_library.h"
#include "platform/shared_library.h"
#include "tests/support/temp_dir.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

class BindingTest : public ::testing::Test {
 protected:
  void TearDown() override { archive::UseLibraryForTesting(nullptr); }
  test::TempDir dir{"qlx-binding"};
  test::FakeRuntime rt{dir.path()};
};

TEST_F(BindingTest, TheProgramFolderIsSearchedFirst) {
  const auto candidates = archive::UnrarCandidates(dir.path());
  EXPECT_EQ(candidates, (std::vector<std::string>{dir / "libunrar.so", "libunrar.so", "libunrar.so.5"}));
  test::WriteFile(dir / "LibUnrar.SO", "");
  EXPECT_EQ(archive::UnrarCandidates(dir.path()).front(), dir / "LibUnrar.SO");
}

TEST_F(BindingTest, ALoadedLibraryDrivesTheExtraction) {
  fs::copy_file(QLX_FAKE_UNRAR, dir / "libunrar.so");
  auto lib = archive::LoadUnrar(archive::UnrarCandidates(dir.path()));
  EXPECT_EQ(lib->Name(), "libunrar (" + (dir / "libunrar.so") + ")");
  archive::UseLibraryForTesting(lib.get());
  test::WriteFile(dir / "upd.rar", "comment Bem-vindo\nentry 0 Data/a.txt\nentry 0 b.txt\nend 10\n");
  qlx::archive::ExtractArchive(qlx::archive::kModeExtract, dir / "upd.rar", "");
  EXPECT_EQ(test::ReadFile(dir / "Data/a.txt"), "fake:Data/a.txt");
  EXPECT_EQ(test::ReadFile(dir / "b.txt"), "fake:b.txt");
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_EQ(rt.boxes[0].text, "Bem-vindo");

  // Its result codes go through the same tables.
  test::WriteFile(dir / "upd.rar", "entry 16 c.txt\n");
  try {
    qlx::archive::ExtractArchive(qlx::archive::kModeExtract, dir / "upd.rar", "");
    ADD_FAILURE() << "returned as if extracted";
  } catch (const archive::ExtractionFailure& f) {
    EXPECT_EQ(f.message(), "File create error");
  }
  EXPECT_FALSE(test::Exists(dir / "c.txt"));
}

// What the real library cannot be made to do: a library without FileNameEx
// gives names cut at 1023 characters; one that finds the archive a volume.
TEST_F(BindingTest, WhatOnlyTheStandInCanForce) {
  auto lib = archive::LoadUnrar({QLX_FAKE_UNRAR});
  archive::UseLibraryForTesting(lib.get());
  auto extract = [&] {
    try {
      qlx::archive::ExtractArchive(qlx::archive::kModeExtract, dir / "upd.rar", "");
      return std::string("ok");
    } catch (const archive::ExtractionFailure& f) {
      return "message: " + f.message();
    } catch (const Failure& f) {
      return std::string(f.what());
    }
  };
  test::WriteFile(dir / "upd.rar", "narrow\nlong 1019 dir/\nentry 0 b.txt\n");
  const std::string cut = extract();
  EXPECT_NE(cut.find("refused entry \"dir/" + std::string(1019, 'x') + "\": the RAR library gives only part of its name"),
            std::string::npos)
      << cut;
  EXPECT_EQ(test::ReadFile(dir / "b.txt"), "fake:b.txt");
  EXPECT_FALSE(fs::exists(dir / "dir"));

  test::WriteFile(dir / "upd.rar", "volume\nentry 0 c.txt\n");
  EXPECT_EQ(extract(), "message: " + (dir / "upd.rar") + " é uma parte de um arquivo dividido em volumes e não pode ser extraído sozinho.");
  EXPECT_FALSE(test::Exists(dir / "c.txt"));
}

TEST_F(BindingTest, AMissingLibraryOrExportIsALibraryFailure) {
  try {
    archive::LoadUnrar({dir / "libunrar.so", "libqlx-absent-unrar.so"});
    ADD_FAILURE() << "loaded a library that is not there";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::LibraryMissing);
  }
  fs::copy_file(QLX_FAKE_UNRAR_PARTIAL, dir / "libunrar.so");
  try {
    archive::LoadUnrar({dir / "libunrar.so"});
    ADD_FAILURE() << "bound a library without RARSetPassword";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::LibraryMissing);
    EXPECT_NE(f.detail().find("RARSetPassword"), std::string::npos) << f.detail();
  }
  // A later candidate that is whole is taken.
  EXPECT_NO_THROW(archive::LoadUnrar({dir / "libunrar.so", QLX_FAKE_UNRAR}));
}

// The process's own choice is made once; this test must be the first to ask
// for it in its process (ctest runs each test in a process of its own).
TEST_F(BindingTest, WithoutLibunrarLibarchiveServes) {
  std::string error;
  if (LoadSharedLibrary("libunrar.so", &error) || LoadSharedLibrary("libunrar.so.5", &error))
    GTEST_SKIP() << "libunrar is installed on this machine";
  EXPECT_EQ(archive::ActiveLibrary().Name(), "libarchive");
  EXPECT_EQ(&archive::ActiveLibrary(), &archive::ActiveLibrary());
}

}  // namespace
}  // namespace qlx
