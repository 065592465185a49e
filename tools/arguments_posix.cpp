#include "tools/arguments.h"

namespace qlx::tools {

std::vector<std::string> Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void UseUtf8Arguments(int& /*argc*/, char**& /*argv*/, std::vector<std::string>& /*storage*/,
                      std::vector<char*>& /*pointers*/) {}

}  // namespace qlx::tools
