// Windows has no second provider: without unrar.dll the extraction fails.
#include "archive/rar_library.h"
#include "platform/failure.h"

namespace qlx::archive {

std::unique_ptr<Library> MakeLibarchiveLibrary() {
  qlx::Raise(qlx::ErrorKind::LibraryMissing, "unrar.dll was not found");
}

}  // namespace qlx::archive
