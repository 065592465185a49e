// The update addresses of a run, in the order to try them.
//
// A build names one or more base addresses (CMake's list form: separated by
// ';'). Every request goes to the first address that works: one whose request
// failed for the server's reasons goes last for the rest of the run, and the
// next one is tried. Only when every address has failed does the request fail.
#pragma once

#include <string>
#include <vector>

namespace qlx::core {

class ServerList {
 public:
  // `base_urls`: one address, or several separated by ';'; blanks around each
  // and empty items are dropped.
  explicit ServerList(const std::string& base_urls);

  // The addresses to try, in order: those that have not failed in the order
  // given, then those that failed, the latest failure last.
  const std::vector<std::string>& Order() const { return order_; }

  // The request to `base_url` failed for the server's reasons: it goes last.
  void Failed(const std::string& base_url);

 private:
  std::vector<std::string> order_;
};

}  // namespace qlx::core
