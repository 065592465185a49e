// qlx-launcher: the process entry. It reads no command line and no setting of
// its own; what it needs is built in or lies in its program folder.
//
// Here the program builds its real services, each through its seam's factory
// (the implementation is the platform's, chosen by file name when the program
// is linked), builds the update run with them, and gives the window its
// actions.
#include "app/launcher_main.h"

#include <clocale>
#include <memory>
#include <utility>

#include "core/launcher.h"
#include "platform/http_transfer.h"
#include "platform/runtime.h"
#include "platform/single_instance.h"
#include "ui/main_window.h"
#include "ui/window_surface.h"

namespace qlx::app {

void RunLauncher(const core::RunSettings& settings, ServiceWrapper* wrapper) {
  // Archive entry names are UTF-8; the RAR library converts through the C
  // locale's character type.
  std::setlocale(LC_CTYPE, "");
  const std::unique_ptr<ui::WindowSurface> surface = ui::MakeWindowSurface();
  ui::MainWindow main_window(*surface);
  std::unique_ptr<Runtime> runtime = MakePlatformRuntime(main_window.Hooks());
  if (wrapper != nullptr) runtime = wrapper->WrapRuntime(std::move(runtime));
  InstallServices(runtime.get());
  Runtime& services = *runtime;
  // One launcher per game folder: a second start brings the first one's
  // window forward and ends quietly, before it reads or writes anything.
  ClaimResult claim;
  core::RunTopLevel(services, [&] { claim = ClaimProgramFolder(services.ProgramFolder()); });
  if (!claim.claim) {
    ui::BringProgramWindowForward(claim.holder);
    services.EndProgram(0);
  }
  // The transfer control the downloads use, configured by the window's stored settings.
  const std::unique_ptr<HttpTransfer> transfer = MakeHttpTransfer(main_window.CorvelUpdaterSettings());
  core::UpdateRun run(services, wrapper != nullptr ? wrapper->WrapTransfer(*transfer) : *transfer,
                      wrapper != nullptr ? wrapper->WrapWindow(main_window) : main_window, settings);
  // The window's events run the program's actions, each at the top level.
  main_window.SetActions({.close = [&] { core::RunTopLevel(services, [&] { run.CloseLauncher(); }); },
                          .play = [&] { core::RunTopLevel(services, [&] { run.LaunchGame(); }); }});
  // Update archives hold paths relative to the current folder: work in the
  // program folder wherever the launcher was started from.
  core::RunTopLevel(services, [&] { services.SetWorkingFolder(services.ProgramFolder()); });
  // The window's load: created hidden, the update run (which shows it before
  // it asks the server), then shown if the run has not.
  core::RunTopLevel(services, [&] {
    run.Main([&] {
      main_window.Create();
      run.RunUpdate();
      main_window.Show();
    });
  });
  main_window.RunEventLoop();
}

}  // namespace qlx::app
