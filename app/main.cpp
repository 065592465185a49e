/*
 * Program entry: runs the launcher with default settings and no service wrapper.
 */
#include "app/launcher_main.h"

int main() { qlx::app::RunLauncher(); }
