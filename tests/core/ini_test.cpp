/*
 * Checks the INI engine at two levels: ini::Get and ini::Set work on INI text held in a string,
 * while ReadIni and WriteIni work on files in a temporary folder. The Get cases pin case-blind
 * matching of sections and keys, trimming of blanks, removal of a matched pair of double quotes,
 * and that the first matching key in the first matching section wins. The Set cases pin that one
 * line changes and the rest stays byte for byte. The file cases pin case-blind file names, the
 * 4999-character cut, and that a refused write raises a Failure and leaves the file as it was.
 */
#include "core/ini.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/ini_file.h"
#include "platform/failure.h"
#include "tests/support/temp_dir.h"

namespace qlx {
namespace {

TEST(IniGet, FollowsTheProfileStringRules) {
  // The text holds a comment line and a key before any section header, a header with blanks inside
  // its brackets, a commented-out key, two keys that differ only in case, and a second section
  // that repeats Status in lower case.
  const std::string file =
      "; a comment\r\n"
      "orphan=1\r\n"
      "[Status]\r\n"
      "Nome = QS417 \r\n"
      "[ Arquivos ]\r\n"
      ";Atualizacoes=9\r\n"
      "ATUALIZACOES=5\r\n"
      "Atualizacoes=6\r\n"
      "Atualizacao1=\"a b.rar\"\r\n"
      "Atualizacao2='q\"\r\n"
      "Atualizacao3=x=y\r\n"
      "Empty=\r\n"
      "[status]\r\n"
      "Nome=later\r\n";
  // nullopt means the key is absent, which is kept apart from "" for a key that is present with an
  // empty value.
  struct Case { const char* section; const char* key; std::optional<std::string> expected; };
  // 'q" keeps both marks because a single quote and a double quote do not pair; x=y shows the
  // value starts after the first '=' only; "orphan" lies before any header, so no section holds
  // it.
  const Case cases[] = {
      {"Status", "Nome", "QS417"},          {"STATUS", "nome", "QS417"},
      {"Arquivos", "Atualizacoes", "5"},    {"arquivos", "atualizacao1", "a b.rar"},
      {"Arquivos", "Atualizacao2", "'q\""}, {"Arquivos", "Atualizacao3", "x=y"},
      {"Arquivos", "Empty", ""},            {"Arquivos", "Missing", std::nullopt},
      {"Nowhere", "Nome", std::nullopt},    {"Status", "orphan", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ini::Get(file, c.section, c.key), c.expected) << c.section << "/" << c.key;
  EXPECT_EQ(ini::Get("[INFO]\nVersao=3\n", "INFO", "Versao"), "3");                // LF only
  EXPECT_EQ(ini::Get("\xEF\xBB\xBF[INFO]\r\nVersao=4", "INFO", "Versao"), "4");    // BOM, no final line end
}

TEST(IniSet, ChangesOneLineAndKeepsTheRest) {
  struct Case { const char* before; const char* section; const char* key; const char* value; const char* after; };
  // The second case keeps the header as written but rewrites the key in the caller's case; the
  // fourth inserts the key after the section's last key, before the blank line; the fifth ends the
  // unterminated last line with LF, the file's own line end, before appending; the last, with no
  // line end to copy, uses CR LF.
  const Case cases[] = {
      {"", "INFO", "Versao", "2", "[INFO]\r\nVersao=2\r\n"},
      {"[INFO]\r\nVersao=1\r\n", "info", "VERSAO", "2", "[INFO]\r\nVERSAO=2\r\n"},
      {"; keep\r\n[INFO]\r\n  Versao = 1  \r\nOther=x\r\n", "INFO", "Versao", "12",
       "; keep\r\n[INFO]\r\nVersao=12\r\nOther=x\r\n"},
      {"[INFO]\nA=1\n\n[B]\nC=2\n", "INFO", "Versao", "3", "[INFO]\nA=1\nVersao=3\n\n[B]\nC=2\n"},
      {"[B]\nC=2", "INFO", "Versao", "3", "[B]\nC=2\n[INFO]\nVersao=3\n"},
      {"[INFO]\r\nVersao=1", "INFO", "Versao", "9", "[INFO]\r\nVersao=9"},
      {"[INFO]", "INFO", "Versao", "9", "[INFO]\r\nVersao=9\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ini::Set(c.before, c.section, c.key, c.value), c.after) << c.before;
}

TEST(ReadIni, ReadsFilesWithoutRegardToNameCase) {
  test::TempDir dir;
  test::WriteFile(dir / "config.ini", "[info]\r\nversao=7\r\n");
  EXPECT_EQ(qlx::core::ReadIni(dir / "Config.ini", "INFO", "Versao"), "7");
  EXPECT_EQ(qlx::core::ReadIni(dir / "Absent.ini", "INFO", "Versao"), "");
  test::MakeFolder(dir / "folder.ini");
  EXPECT_EQ(qlx::core::ReadIni(dir / "folder.ini", "INFO", "Versao"), "");
}

// Index 4998 is the 4999th character, so a cut at exactly 4999 ends in 'y', while a cut at 4998 or
// 5000 would end in 'x'.
TEST(ReadIni, CutsLongValuesAt4999Characters) {
  test::TempDir dir;
  std::string value(6000, 'x');
  value[4998] = 'y';
  test::WriteFile(dir / "Config.ini", "[INFO]\nVersao=" + value + "\n");
  std::string read = qlx::core::ReadIni(dir / "Config.ini", "INFO", "Versao");
  ASSERT_EQ(read.size(), 4999u);
  EXPECT_EQ(read.back(), 'y');
}

TEST(WriteIni, CreatesUpdatesAndKeepsOtherLines) {
  test::TempDir dir;
  qlx::core::WriteIni(dir / "Config.ini", "INFO", "Versao", "1");
  EXPECT_EQ(test::ReadFile(dir / "Config.ini"), "[INFO]\r\nVersao=1\r\n");

  test::WriteFile(dir / "Config.ini", "# game settings\r\n[INFO]\r\nVersao=1\r\nIdioma=pt\r\n");
  // The name given differs in case from the file on disk; the write must reach the existing file
  // rather than create a second one.
  qlx::core::WriteIni(dir / "config.INI", "INFO", "Versao", "2");
  EXPECT_EQ(test::ReadFile(dir / "Config.ini"), "# game settings\r\n[INFO]\r\nVersao=2\r\nIdioma=pt\r\n");
  EXPECT_EQ(test::NamesIn(dir.path()), std::vector<std::string>{"Config.ini"})
      << "the existing file, in its own case, is written";
}

// A write that cannot be made raises (the update run tells the player) and
// leaves the file as it was.
TEST(WriteIni, RefusedWritesRaiseAndLeaveTheFile) {
  test::TempDir dir;
  const std::string before = "[INFO]\r\nVersao=1\r\n";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string file;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"read-only file", [&] { test::MakeReadOnly(dir / "Config.ini"); }, dir / "Config.ini",
       ErrorKind::PermissionDenied},
      {"a folder at the name", [&] { test::MakeFolder(dir / "Folder.ini"); }, dir / "Folder.ini",
       ErrorKind::PathFileAccess},
      {"missing folder", [] {}, dir / "missing/Config.ini", ErrorKind::FileNotFound},
  };
  // Config.ini is rewritten and made writable again on each pass, so the read-only case cannot
  // spill into the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(dir / "Config.ini", before);
    c.arrange();
    try {
      qlx::core::WriteIni(c.file, "INFO", "Versao", "2");
      ADD_FAILURE() << "the write did not fail";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), c.kind) << f.what();
    }
    // The check is on Config.ini even when the write aimed at another path, so no case may touch
    // the file it did not name.
    EXPECT_EQ(test::ReadFile(dir / "Config.ini"), before);
    test::MakeWritable(dir / "Config.ini");
  }
  // A write into a missing folder must not create that folder.
  EXPECT_FALSE(test::Exists(dir / "missing"));
}

}  // namespace
}  // namespace qlx
