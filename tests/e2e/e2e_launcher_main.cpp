// The launcher program exactly as shipped, pointed at the end-to-end tests'
// own update server instead of the built-in address.
#include "app/launcher_main.h"

int main() {
  qlx::core::RunSettings settings;
  settings.base_url = QLX_E2E_BASE_URL;
  qlx::app::RunLauncher(settings);
}
