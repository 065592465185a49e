/*
 * Keeps the process's one installed Runtime; Services() raises InvalidProcedureCall until
 * InstallServices has stored a non-null pointer, and returns it from then on.
 */
#include "platform/runtime.h"

#include "platform/paths.h"

namespace qlx {

namespace {
Runtime* g_services = nullptr;
}

Runtime& Services() {
  if (g_services == nullptr) Raise(ErrorKind::InvalidProcedureCall, "runtime services are not installed");
  return *g_services;
}

void InstallServices(Runtime* runtime) { g_services = runtime; }

std::string Runtime::ProgramPath() { return InFolder(ProgramFolder(), ProgramFileName()); }

}  // namespace qlx
