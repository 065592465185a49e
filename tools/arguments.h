// The command-line arguments of the operator's tools as UTF-8 text, as every
// path inside the programs is: one header, one file per platform.
#pragma once

#include <string>
#include <vector>

namespace qlx::tools {

// The program's arguments, without its name. POSIX: argv as it is. Windows:
// the UTF-16 command line, so that names outside the code page arrive whole.
std::vector<std::string> Arguments(int argc, char** argv);

// For a main() that reads argv: `storage` takes the UTF-8 arguments and argv
// is pointed at them (argv[0] kept).
void UseUtf8Arguments(int& argc, char**& argv, std::vector<std::string>& storage, std::vector<char*>& pointers);

}  // namespace qlx::tools
