// libunrar bound by name: a stand-in library built by the tests is loaded from
// the program folder like the real one. Every platform runs these; what one
// platform's loader adds is in binding_posix_test.cpp and binding_win_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fake_runtime.h"
#include "archive/extract.h"
#include "archive/rar_library.h"
#include "platform/paths.h"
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

// The library's file name here ("libunrar.so", "unrar.dll"), in another letter case.
std::string OtherCase(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

TEST_F(BindingTest, TheProgramFolderIsSearchedFirst) {
  const std::vector<std::string>& names = UnrarLibraryNames();
  std::vector<std::string> expected = {InFolder(dir.path(), names.front())};
  expected.insert(expected.end(), names.begin(), names.end());
  EXPECT_EQ(archive::UnrarCandidates(dir.path()), expected);
  // One in another letter case is found (on a file system that ignores case,
  // under the name asked for).
  test::WriteFile(dir / OtherCase(names.front()), "");
  const std::string first = archive::UnrarCandidates(dir.path()).front();
  EXPECT_TRUE(NamesEqual(first, InFolder(dir.path(), names.front()))) << first;
  EXPECT_TRUE(test::Exists(first)) << first;
}

TEST_F(BindingTest, ALoadedLibraryDrivesTheExtraction) {
  const std::string beside = InFolder(dir.path(), UnrarLibraryNames().front());
  fs::copy_file(test::FsPath(QLX_FAKE_UNRAR), test::FsPath(beside));
  auto lib = archive::LoadUnrar(archive::UnrarCandidates(dir.path()));
  EXPECT_EQ(lib->Name(), "libunrar (" + beside + ")");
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
  const std::string beside = InFolder(dir.path(), UnrarLibraryNames().front());
  try {
    archive::LoadUnrar({beside, "qlx-absent-unrar"});
    ADD_FAILURE() << "loaded a library that is not there";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::LibraryMissing);
  }
  fs::copy_file(test::FsPath(QLX_FAKE_UNRAR_PARTIAL), test::FsPath(beside));
  try {
    archive::LoadUnrar({beside});
    ADD_FAILURE() << "bound a library without RARSetPassword";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::LibraryMissing);
    EXPECT_NE(f.detail().find("RARSetPassword"), std::string::npos) << f.detail();
  }
  // A later candidate that is whole is taken.
  EXPECT_NO_THROW(archive::LoadUnrar({beside, QLX_FAKE_UNRAR}));
}

}  // namespace
}  // namespace qlx
