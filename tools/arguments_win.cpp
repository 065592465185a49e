/*
 * Windows side of the tools' arguments: Arguments ignores argc and argv and re-splits the
 * process's UTF-16 command line, turning each argument after the program name into UTF-8.
 * UseUtf8Arguments then repoints argv at those strings.
 */
#include "tools/arguments.h"

#include "platform/text_win.h"  // <windows.h>

#include <shellapi.h>

#include <stdexcept>

namespace qlx::tools {

std::vector<std::string> Arguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) throw std::runtime_error("cannot read the command line");
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(platform::Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

void UseUtf8Arguments(int& argc, char**& argv, std::vector<std::string>& storage, std::vector<char*>& pointers) {
  storage = Arguments(argc, argv);
  // argv[0] keeps the original narrow program name. The other pointers point into `storage`'s
  // strings, so `storage` and `pointers` must outlive every use of argv, and the closing nullptr
  // keeps argv terminated the way main expects.
  pointers.assign(1, argv[0]);
  for (std::string& a : storage) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(storage.size()) + 1;
  argv = pointers.data();
}

}  // namespace qlx::tools
