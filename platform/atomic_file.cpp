/*
 * Example: "settings.ini" gives ".settings.ini.new".
 */
#include "platform/atomic_file.h"

namespace qlx {

std::string AtomicTemporaryName(const std::string& name) { return "." + name + ".new"; }

}  // namespace qlx
