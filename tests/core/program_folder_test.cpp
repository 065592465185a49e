// The table of the launcher's own files and what is derived from it.
#include "core/program_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <utility>
#include <string>
#include <vector>

#include "core/archive_name.h"
#include "core/ini_file.h"
#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "platform/shared_library.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_platform.h"

namespace qlx {
namespace {

using core::FileRole;

std::string Upper(std::string name) {
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return name;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every name of the table and every name derived from it is the launcher's:
// no manifest may name an archive so, in any case.
TEST(ProgramFolder, EveryOwnNameIsGuardedAgainstArchiveNames) {
  std::vector<std::string> all;
  for (const core::OwnFile& file : core::OwnFiles()) {
    all.emplace_back(file.name);
    for (const std::string& derived : core::DerivedNames(file)) all.push_back(derived);
  }
  EXPECT_TRUE(Contains(all, ".Config.ini.new")) << "the atomic writer's temporary name";
  EXPECT_TRUE(Contains(all, "tmpInfo.sig")) << "a copy earlier launchers kept";
  EXPECT_TRUE(Contains(all, UnrarLibraryNames().front() + ".qlx-old"));
  for (const std::string& name : all) {
    for (const std::string& spelled : {name, Upper(name)}) {
      SCOPED_TRACE(spelled);
      EXPECT_TRUE(core::IsLauncherFileName(spelled));
      EXPECT_FALSE(core::IsSafeArchiveName(spelled));
    }
  }
  EXPECT_FALSE(core::IsLauncherFileName("u1.rar"));
  EXPECT_FALSE(core::IsLauncherFileName("Config.ini.bak"));
}

// What an entry may not write, what it replaces beside the running files, and
// what it writes as any game file.
TEST(ProgramFolder, TheRolesDecideWhatAnUpdateMayWrite) {
  const std::vector<std::string> kept = core::KeptFileNames();
  const std::vector<std::string> replaced = core::ReplacedFileNames();
  for (const core::OwnFile& file : core::OwnFiles()) {
    SCOPED_TRACE(file.name);
    const bool runs = file.role == FileRole::Program || file.role == FileRole::RarLibrary;
    EXPECT_EQ(Contains(kept, file.name), !runs && file.role != FileRole::Game);
    EXPECT_EQ(Contains(replaced, file.name), runs);
    for (const std::string& derived : core::DerivedNames(file)) EXPECT_TRUE(Contains(kept, derived)) << derived;
  }
  EXPECT_FALSE(Contains(kept, core::kGameExecutable)) << "updates bring the game's program";
  EXPECT_TRUE(Contains(replaced, UnrarLibraryNames().front()));
}

// A link planted at the atomic writer's temporary name of each file the
// launcher rewrites is never written through: the record gets its new content,
// the file the link points at (outside the folder, or the game's program
// beside it) keeps its bytes, and nothing is left at the temporary name. On
// Windows such a link is a file symbolic link (made only with a privilege or
// in developer mode: skipped otherwise) or a hard link; under Wine a Unix link,
// which Wine shows as a plain file and would follow.
TEST(ProgramFolder, ALinkAtEachTemporaryNameIsReplacedNeverWrittenThrough) {
  enum class Link { ToOutside, ToNothing, ToTheGame, Hard };
  const std::pair<const char*, Link> links[] = {{"a link to a file outside the folder", Link::ToOutside},
                                                {"a link to nothing", Link::ToNothing},
                                                {"a link to the game's program", Link::ToTheGame},
                                                {"a hard link of a file outside the folder", Link::Hard}};
  for (const core::OwnFile& file : core::OwnFiles()) {
    if (file.role != FileRole::Record) continue;  // what the launcher rewrites atomically
    const std::string temporary = AtomicTemporaryName(file.name);
    for (const auto& [what, link] : links) {
      SCOPED_TRACE(std::string(what) + " at " + temporary);
      test::TempDir dir{"qlx-temp-link"};
      test::TempDir outside{"qlx-temp-link-outside"};
      test::WriteFile(outside / "precious", "precious");
      test::WriteFile(dir / core::kGameExecutable, "program");
      test::WriteFile(dir / file.name, "[INFO]\r\nVersao=3\r\n");
      std::string why;
      std::error_code ec;
      switch (link) {
        case Link::ToOutside: why = test::MakeFileLink(outside / "precious", dir / temporary); break;
        case Link::ToNothing:  // made to a file that then goes (a link to nothing is not made under Wine)
          test::WriteFile(outside / "made-here", "");
          why = test::MakeFileLink(outside / "made-here", dir / temporary);
          std::filesystem::remove(test::FsPath(outside / "made-here"));
          break;
        case Link::ToTheGame: why = test::MakeFileLink(dir / core::kGameExecutable, dir / temporary); break;
        case Link::Hard:
          std::filesystem::create_hard_link(test::FsPath(outside / "precious"), test::FsPath(dir / temporary), ec);
          if (ec) why = "no hard link here: " + ec.message();
          break;
      }
      if (!why.empty()) {
        EXPECT_TRUE(test::WineInsteadOfWindows().empty()) << why;
        std::cout << "[ SKIPPED ROW ] " << what << ": " << why << "\n";
        continue;
      }
      core::WriteIni(dir / file.name, "INFO", "Versao", "4");
      EXPECT_NE(test::ReadFile(dir / file.name).find("Versao=4"), std::string::npos);
      EXPECT_EQ(test::ReadFile(outside / "precious"), "precious");
      EXPECT_EQ(test::ReadFile(dir / core::kGameExecutable), "program");
      EXPECT_FALSE(test::Exists(outside / "made-here"));
      EXPECT_EQ(std::filesystem::symlink_status(test::FsPath(dir / temporary), ec).type(),
                std::filesystem::file_type::not_found)
          << "nothing is left at the temporary name";
      std::vector<std::string> names = test::NamesIn(dir.path());
      std::vector<std::string> expected = {file.name, core::kGameExecutable};
      std::sort(names.begin(), names.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names, expected);
    }
  }
}

}  // namespace
}  // namespace qlx
