// The project's INI engine beside the system's GetPrivateProfileStringA, on one
// table of files. The engine is what the launcher uses on every platform; the
// table says, case by case, whether the system reads the same, and where it
// does not, which reading the engine keeps and why.
#include <gtest/gtest.h>

#include "platform/text_win.h"  // <windows.h>

#include <string>

#include "core/ini_file.h"
#include "tests/support/temp_dir.h"

namespace qlx {
namespace {

// The value as the system's profile function delivers it into a receive
// buffer of 5000 characters (the launcher's ReadIni buffer).
std::string ProfileString(const std::string& file, const std::string& section, const std::string& key) {
  std::string buffer(5000, ' ');
  const DWORD n = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(),
                                             static_cast<DWORD>(buffer.size()), file.c_str());
  return buffer.substr(0, n);
}

TEST(IniAgainstTheSystem, OneTableOfFilesThroughBothReaders) {
  struct Case {
    const char* what;
    std::string content;  // nullopt-like: "<missing>" makes no file
    const char* section;
    const char* key;
    std::string ours;     // what the engine reads (the launcher's reading)
    bool system_agrees;   // whether GetPrivateProfileStringA (under Wine) reads the same
  };
  const std::string long_value(6000, 'v');
  const Case cases[] = {
      {"CR LF lines", "[INFO]\r\nVersao=3\r\nOutro=x\r\n", "INFO", "Versao", "3", true},
      {"LF lines", "[INFO]\nVersao=4\nOutro=x\n", "INFO", "Versao", "4", true},
      {"no line end at the end", "[INFO]\r\nVersao=5", "INFO", "Versao", "5", true},
      {"section and key in another case", "[info]\r\nVERSAO=6\r\n", "INFO", "Versao", "6", true},
      {"blanks and tabs around the value", "[INFO]\r\nVersao = \t 7 \t \r\n", "INFO", "Versao", "7", true},
      {"blanks inside the value", "[INFO]\r\nNome=dois  nomes\r\n", "INFO", "Nome", "dois  nomes", true},
      {"blanks around the key", "[INFO]\r\n  Versao  =8\r\n", "INFO", "Versao", "8", true},
      {"a quoted value loses its quotes", "[INFO]\r\nNome=\"entre aspas\"\r\n", "INFO", "Nome", "entre aspas", true},
      {"a quote at one end only stays", "[INFO]\r\nNome=\"meia\r\n", "INFO", "Nome", "\"meia", true},
      {"the first of two equal keys", "[INFO]\r\nVersao=1\r\nVersao=2\r\n", "INFO", "Versao", "1", true},
      {"a missing key", "[INFO]\r\nOutro=x\r\n", "INFO", "Versao", "", true},
      {"a missing section", "[OUTRA]\r\nVersao=9\r\n", "INFO", "Versao", "", true},
      {"a 6000-character value is cut to 4999", "[INFO]\r\nLongo=" + long_value + "\r\n", "INFO", "Longo",
       long_value.substr(0, 4999), true},
      {"a missing file", "<missing>", "INFO", "Versao", "", true},
      // Windows reads the whole line as the key name and finds no value; so
      // does the engine. Wine gives the default here as well.
      {"a key without '='", "[INFO]\r\nVersao\r\n", "INFO", "Versao", "", true},
      // Lines ended by CR alone: the engine (as the players' platform) ends a
      // line at LF only, so the whole file is one line, the section header's;
      // Wine splits at the CR and finds the key.
      {"CR-only lines", "[INFO]\rVersao=3\r", "INFO", "Versao", "", false},
  };
  test::TempDir dir{"qlx-profile"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir / "Config.ini";
    if (c.content != "<missing>") {
      test::WriteFile(file, c.content);
    } else {
      ::DeleteFileW(platform::Widen(file).c_str());
    }
    const std::string ours = qlx::core::ReadIni(file, c.section, c.key);
    const std::string system = ProfileString(file, c.section, c.key);
    EXPECT_EQ(ours, c.ours);
    if (c.system_agrees) {
      EXPECT_EQ(system, ours) << "the system reads otherwise";
    } else {
      EXPECT_NE(system, ours) << "the system now reads as the engine: the table's note is out of date";
    }
  }
}

}  // namespace
}  // namespace qlx
