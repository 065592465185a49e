#include "tests/support/test_platform.h"

#include "platform/text_win.h"  // <windows.h>

#include <filesystem>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace qlx::test {

// The real 32-bit unrar.dll (QLX_UNRAR_DLL, in the shared folder beside the
// checkout), copied where the launcher looks first.
std::string ProvideRarLibrary(const std::string& program_folder) {
  const std::filesystem::path library = FsPath(QLX_UNRAR_DLL);
  std::error_code error;
  if (!std::filesystem::is_regular_file(library, error))
    return "no unrar.dll at " + Utf8(library) + " (the shared folder is absent)";
  if (!std::filesystem::copy_file(library, FsPath(program_folder + "/unrar.dll"),
                                  std::filesystem::copy_options::overwrite_existing, error))
    return "cannot copy unrar.dll into " + program_folder + ": " + error.message();
  return "";
}

// Wine's ntdll exports wine_get_version; Windows' does not.
std::string WineInsteadOfWindows() {
  using VersionFunction = const char*(__cdecl*)();
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto version = ntdll != nullptr ? reinterpret_cast<VersionFunction>(
                                              reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")))
                                        : nullptr;
  return version != nullptr ? std::string("Wine ") + version() : "";
}

std::string SystemStoreOnly() {
  return "the Windows transfer trusts the system's certificate store only: no test authority can be handed to it";
}

}  // namespace qlx::test
