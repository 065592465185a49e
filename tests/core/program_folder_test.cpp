// The table of the launcher's own files and what is derived from it.
#include "core/program_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/archive_name.h"
#include "platform/shared_library.h"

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

}  // namespace
}  // namespace qlx
