// The launcher program exactly as shipped, pointed at the end-to-end tests'
// own update server instead of the built-in address.
#include "launcher_main.h"
#include "mod_main.h"

int main() {
  modMain::UpdateBaseUrl = QLX_E2E_BASE_URL;
  qlx::app::RunLauncher();
}
