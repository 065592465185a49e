// Extracts one archive into a program folder, with the size of any file this
// process writes limited: writing past the limit ends the process at once
// (SIGXFSZ), like a crash or a power loss in the middle of an entry.
//
//   extract_child <program folder> <archive> <file size limit in bytes> [libunrar path]
// Without a libunrar path the libarchive provider serves.
#include <sys/resource.h>

#include <cstdlib>
#include <iostream>

#include "tests/support/fake_runtime.h"
#include "archive/extract.h"
#include "archive/rar_library.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  qlx::test::FakeRuntime rt(argv[1]);
  std::unique_ptr<qlx::archive::Library> library;
  if (argc == 5) {
    library = qlx::archive::LoadUnrar({argv[4]});
    qlx::archive::UseUtf8CharacterType();
  } else {
    library = qlx::archive::MakeLibarchiveLibrary();
  }
  qlx::archive::UseLibraryForTesting(library.get());
  const rlimit limit{std::strtoull(argv[3], nullptr, 10), RLIM_INFINITY};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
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
