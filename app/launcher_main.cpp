// qlx-launcher: the process entry. It reads no command line and no setting of
// its own; what it needs is built in or lies in its program folder.
//
// Here the program builds its real services, each through its seam's factory
// (the implementation is the platform's, chosen by file name when the program
// is linked), and hands them to core and to the main window.
#include "app/launcher_main.h"

#include <clocale>
#include <memory>
#include <utility>

#include "core/launcher.h"
#include "core/update_run.h"
#include "platform/http_transfer.h"
#include "platform/runtime.h"
#include "ui/main_window.h"
#include "ui/window_surface.h"

namespace qlx::app {

void RunLauncher(const ServicesWrapper& wrap_services) {
  // Archive entry names are UTF-8; the RAR library converts through the C
  // locale's character type.
  std::setlocale(LC_CTYPE, "");
  const std::unique_ptr<ui::WindowSurface> surface = ui::MakeWindowSurface();
  // The window's events run the program's actions, each at the top level.
  ui::MainWindow main_window(*surface, {.close = [] { qlx::core::RunTopLevel([] { qlx::core::CloseLauncher(); }); },
                                        .play = [] { qlx::core::RunTopLevel([] { qlx::core::LaunchGame(); }); }});
  // core's reference to the window goes before the window does.
  struct ForgetWindow {
    ~ForgetWindow() { qlx::core::main_window = nullptr; }
  } forget_window;
  std::unique_ptr<Runtime> runtime = MakePlatformRuntime(main_window.Hooks());
  if (wrap_services) runtime = wrap_services(std::move(runtime));
  InstallServices(runtime.get());
  // The transfer control the downloads use, configured by the window's stored settings.
  const std::unique_ptr<HttpTransfer> transfer = MakeHttpTransfer(main_window.CorvelUpdaterSettings());
  qlx::core::corvel_updater = transfer.get();
  // Update archives hold paths relative to the current folder: work in the
  // program folder wherever the launcher was started from.
  qlx::core::RunTopLevel([] { Services().SetWorkingFolder(Services().ProgramFolder()); });
  // The window's load: created hidden, the update run (which shows it after the
  // manifest download), then shown if the run has not.
  qlx::core::RunTopLevel([&] {
    qlx::core::Main([&] {
      main_window.Create();
      qlx::core::main_window = &main_window;
      qlx::core::RunUpdate();
      main_window.MakeVisible();
    });
  });
  main_window.RunEventLoop();
}

}  // namespace qlx::app
