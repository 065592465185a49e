// qlx-launcher: the process entry. It reads no command line and no setting of
// its own; what it needs is built in or lies in its program folder.
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "frm_main.h"
#include "launcher_main.h"
#include "mod_main.h"
#include "runtime.h"

namespace qlx::app {

void RunLauncher() {
  // Archive entry names are UTF-8; the RAR library converts through the C
  // locale's character type.
  std::setlocale(LC_CTYPE, "");
  ui::FrmMain frm_main;
  auto runtime = MakePlatformRuntime(frm_main.Hooks());
  InstallServices(runtime.get());
  // Update archives hold paths relative to the current folder: work in the
  // program folder wherever the launcher was started from.
  modMain::RunTopLevel([] {
    const std::string folder = Services().ProgramFolder();
    if (::chdir(folder.c_str()) != 0) Raise(ErrorKind::PathFileAccess, "cannot enter the program folder " + folder);
  });
  modMain::RunTopLevel([&] { modMain::Main([&] { frm_main.Show(); }); });
  frm_main.RunEventLoop();
}

}  // namespace qlx::app
