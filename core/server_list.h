// The update addresses of a run, in the order to try them.
//
// A build names one or more base addresses (CMake's list form: separated by
// ';'). Every request goes to the first address that works: one whose request
// failed for the server's reasons goes last for the rest of the run, and the
// next one is tried. Only when every address has failed does the request fail.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime.h"

namespace qlx::core {

// The longest wait that an address's "Retry-After" is honoured for.
inline constexpr std::chrono::seconds kMaxRetryWait{30};

// True for an update address of the form the build takes: http:// or
// https://, a host (and port) without '/', '?', '#', ';' or blanks, and the
// path /updateqlx/.
bool IsUpdateAddress(std::string_view address);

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

  // An address to try after the others that have not failed (a mirror the
  // trusted manifest lists); one already listed stays where it is.
  void Add(const std::string& base_url);

  // Runs `attempt` with each address in Order() until one returns. A fault of
  // the player's disk or folder (IsLocalFault) passes at once; after any
  // other failure the address goes last and the next is tried. When every
  // address has failed and one of them asked to be asked again later
  // (RetryLater) within kMaxRetryWait, the shortest such wait passes, a little
  // longer at random so that many launchers do not come back at once, with
  // the window answering (`runtime`), and every address is tried once more.
  // Then the last failure passes.
  void FromFirstThatWorks(qlx::Runtime& runtime, const std::function<void(const std::string& base_url)>& attempt);

 private:
  std::vector<std::string> order_;
  std::size_t failed_ = 0;  // the last failed_ of order_ have failed
};

}  // namespace qlx::core
