#include "tests/support/test_platform.h"

namespace qlx::test {

std::string ProvideRarLibrary(const std::string&) { return ""; }

std::string WineInsteadOfWindows() { return ""; }

std::string SystemStoreOnly() { return ""; }

}  // namespace qlx::test
