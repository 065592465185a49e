// The launcher program exactly as shipped, pointed at the end-to-end tests'
// own update server instead of the built-in address, or at the addresses a
// case names in QLX_E2E_BASE_URL (several, or scripted servers').
#include <cstdlib>

#include "app/launcher_main.h"

int main() {
  qlx::core::RunSettings settings;
  settings.base_url = QLX_E2E_BASE_URL;
  if (const char* addresses = std::getenv("QLX_E2E_BASE_URL")) settings.base_url = addresses;
  qlx::app::RunLauncher(settings);
}
