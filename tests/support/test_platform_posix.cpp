/*
 * Linux side of the test platform: the process id comes from getpid, there is no RAR library or
 * trust store to set up, and links are made with symlink, with errno's text returned on failure.
 */
#include "tests/support/test_platform.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qlx::test {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::string ProvideRarLibrary(const std::string&) { return ""; }

std::string WineInsteadOfWindows() { return ""; }

std::string SystemStoreOnly() { return ""; }

std::string MakeFileLink(const std::string& target, const std::string& at) {
  return ::symlink(target.c_str(), at.c_str()) == 0 ? "" : "symlink " + at + ": " + std::strerror(errno);
}

// POSIX symlinks do not tell files from folders.
std::string MakeFolderLink(const std::string& target, const std::string& at) { return MakeFileLink(target, at); }

}  // namespace qlx::test
