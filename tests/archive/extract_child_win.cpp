// Extracts one archive through the real unrar.dll into a program folder and
// ends the process at once in the middle of an entry, like a crash or a power
// loss:
//
//   extract_child_win <program folder> <archive> <unrar.dll>
//
// The process terminates itself (TerminateProcess, status 9) at the second
// window-message pump that finds the entry's temporary file: the library has
// written part of the entry (on Windows it sets the file's whole size first).
// Its arguments are read as UTF-16, so folder names keep their accents.
#include "platform/text_win.h"  // <windows.h>

#include <shellapi.h>

#include <iostream>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "archive/rar_library.h"
#include "archive/safe_destination.h"
#include "platform/paths.h"
#include "tests/support/fake_runtime.h"
#include "tests/support/temp_dir.h"

int main() {
  int argc = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (wide == nullptr || argc != 4) return 2;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(qlx::platform::Narrow(wide[i]));
  ::LocalFree(wide);

  qlx::test::FakeRuntime rt(args[1]);
  auto library = qlx::archive::LoadUnrar({args[3]});
  const std::string temporary = qlx::InFolder(args[1], qlx::archive::kTemporaryName);
  int within = 0;
  rt.on_pump = [&] {
    if (qlx::test::Exists(temporary) && ++within == 2) ::TerminateProcess(::GetCurrentProcess(), 9);
  };
  qlx::archive::UseLibraryForTesting(library.get());
  try {
    qlx::archive::ExtractArchive(qlx::archive::kModeExtract, args[2], "");
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
