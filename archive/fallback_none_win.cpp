// Windows has no second RAR reader: without unrar.dll an archive cannot be
// extracted, the extraction fails and the update run records nothing.
#include "archive/rar_library.h"
#include "platform/failure.h"

namespace qlx::archive {

std::unique_ptr<Library> MakeFallbackLibrary() {
  Raise(ErrorKind::LibraryMissing, "unrar.dll cannot be loaded beside the launcher or from the system folder");
}

}  // namespace qlx::archive
