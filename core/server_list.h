// The update addresses of a run, in the order to try them.
//
// A build names one or more base addresses (CMake's list form: separated by
// ';'). Every request goes to the first address that works: one whose request
// failed for the server's reasons goes last for the rest of the run, and the
// next one is tried. Only when every address has failed does the request fail.
// An address that failed goes last at the next starts too, for a day
// (kFailureKeptFor), so that a start is not held by an address known to be
// down: the run keeps the failures in a record (Recall).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime.h"

namespace qlx::core {

class RunStatus;

// The longest wait that an address's "Retry-After" is honoured for.
inline constexpr std::chrono::seconds kMaxRetryWait{30};
// How long a failed address stays last at the next starts.
inline constexpr std::chrono::seconds kFailureKeptFor{24 * 3600};

// The status line while every address is busy: "O servidor de atualizações
// está ocupado. Nova tentativa em N s..." (N whole seconds, at least 1); and
// while the next address is asked after a failure.
std::string BusyNotice(std::chrono::milliseconds left);
inline constexpr const char* kNextServerNotice = "Tentando outro servidor de atualizações...";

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

  // Reads the failures kept at `record` (kServerRecord in the program folder:
  // [Falhas] Endereco<N>='<address>', Quando<N>=<seconds since 1970>): the
  // addresses that failed within kFailureKeptFor of `now` go last, the
  // latest failure last. From then on, while there are several addresses,
  // each failure is kept there with its time and an address that works is
  // taken out (the record goes when none is left); a record that cannot be
  // read is taken as empty, one that cannot be written is left as it is.
  void Recall(const std::string& record, std::int64_t now);

  // Runs `attempt` with each address in Order() until one returns. A fault of
  // the player's disk or folder (IsLocalFault) passes at once; after any
  // other failure the address goes last and the next is tried. When every
  // address has failed and one of them asked to be asked again later
  // (RetryLater) within kMaxRetryWait, the shortest such wait passes, a little
  // longer at random so that many launchers do not come back at once, with
  // the window answering (`runtime`), and every address is tried once more.
  // Then the most telling failure passes (the latest of equals): an outdated
  // or expired list, then a compressed answer, then a list or archive
  // refused (not to be trusted, not as signed), then a busy server, then any
  // other (no connection, an error status, a server that stopped sending).
  //
  // `status`, when given, is told whether another address follows the one
  // asked (RunStatus::SetMoreServers), shows kNextServerNotice when the next
  // one is asked after a failure and BusyNotice counting down the wait, and
  // is cleared once the wait is over.
  void FromFirstThatWorks(qlx::Runtime& runtime, const std::function<void(const std::string& base_url)>& attempt,
                          RunStatus* status = nullptr);

 private:
  void Keep(qlx::Runtime& runtime, const std::string& base_url, bool failed);

  std::vector<std::string> order_;
  std::size_t failed_ = 0;  // the last failed_ of order_ have failed
  std::string record_;      // where failures are kept; "" before Recall
  std::vector<std::pair<std::string, std::int64_t>> kept_;  // the record's failures, oldest first
};

}  // namespace qlx::core
