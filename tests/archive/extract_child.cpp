// Extracts one archive into a program folder and dies in the middle of an
// entry, like a crash or a power loss:
//
//   extract_child <program folder> <archive> <bytes> [libunrar path]
//
// With libarchive (no libunrar path) the size of any file this process writes
// is limited to <bytes>: writing past it ends the process at once (SIGXFSZ).
// The UnRAR library meets that limit as a write error and goes on, so with it
// the process kills itself (SIGKILL) at the first window-message pump that
// finds the entry being written at <bytes> or more.
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "archive/extract.h"
#include "archive/rar_library.h"
#include "archive/safe_destination.h"
#include "tests/support/fake_runtime.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  qlx::test::FakeRuntime rt(argv[1]);
  const std::uintmax_t bytes = std::strtoull(argv[3], nullptr, 10);
  std::unique_ptr<qlx::archive::Library> library;
  if (argc == 5) {
    library = qlx::archive::LoadUnrar({argv[4]});
    qlx::archive::UseUtf8CharacterType();
    const std::string temporary = std::string(argv[1]) + "/" + qlx::archive::kTemporaryName;
    rt.on_pump = [temporary, bytes] {
      std::error_code ec;
      if (std::filesystem::file_size(temporary, ec) >= bytes && !ec) ::raise(SIGKILL);
    };
  } else {
    library = qlx::archive::MakeLibarchiveLibrary();
    const rlimit limit{bytes, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  }
  qlx::archive::UseLibraryForTesting(library.get());
  try {
    qlx::archive::ExtractArchive(qlx::archive::kModeExtract, argv[2], "");
  } catch (const qlx::archive::ExtractionFailure& f) {
    std::cerr << f.message() << "\n";
    return 3;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
