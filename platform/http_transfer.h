// The HTTP transfer control that the main window owns (CorvelUpdater): the
// operations the download relies on. One request at a time, all on the GUI
// thread; no call ever blocks the window for longer than one short wait on the
// socket (see kPollIntervalMs) without pumping window messages.
//
// Streaming contract. The body is handed out while it arrives, never gathered
// whole: the control holds at most about `buffer_limit` body bytes and stops
// reading the socket while that much is waiting to be taken.
//
//   SetURL          the address of the next request (http:// or https://).
//   Execute         starts the request and returns at once. Fails at once for an
//                   address that cannot be used (not http/https, malformed).
//   StillExecuting  True until the headers of the final response have arrived
//                   (redirects followed) or the request has failed; then False.
//                   The body is NOT complete when it turns False: it streams
//                   through GetChunk. While the answer is True the call first
//                   sleeps on the socket for at most kPollIntervalMs, so a loop
//                   of StillExecuting and a message pump does not spin.
//   CheckResponse   raises a Failure of kind Network when the request failed
//                   before its final response (no connection, time-out, bad
//                   reply, too many redirects) or when the final status is 400
//                   or above. The download calls it once StillExecuting is
//                   False, before it opens the destination.
//   GetHeader       a header of the final response, by name regardless of case;
//                   "" when the response has none.
//   GetChunk        the next body bytes in order, exactly `size` of them while
//                   the body goes on; fewer only for the last portion; empty once
//                   the body is exhausted. While it waits for bytes it pumps
//                   window messages between short sleeps on the socket, so a
//                   window event (even the end of the program) may run inside it.
//                   When the transfer breaks (connection closed early, silence
//                   longer than the request time-out) it raises a Network
//                   Failure as soon as no whole portion is left: bytes short of
//                   a whole portion are never handed out as if the body had ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlx {

class HttpTransfer {
 public:
  virtual ~HttpTransfer() = default;

  virtual void SetURL(const std::string& url) = 0;
  // `operation` is "GET"; `request_headers` are extra header lines, each ending
  // in CR LF. They are sent as given, one header per line.
  virtual void Execute(const std::string& operation, const std::string& request_headers) = 0;
  virtual bool StillExecuting() = 0;
  virtual void CheckResponse() = 0;
  virtual std::string GetHeader(const std::string& name) = 0;
  virtual std::vector<std::uint8_t> GetChunk(std::size_t size) = 0;
};

// Longest sleep on the socket between two message pumps, in milliseconds.
inline constexpr int kPollIntervalMs = 15;

// The control's stored settings and limits.
struct HttpSettings {
  // Port for an http:// address that names none.
  int remote_port = 80;
  // Longest silence of the server, while the request is waiting for its
  // response or for body bytes, before the request fails. Time spent on the
  // caller's side (window events, a full buffer) does not count.
  std::chrono::milliseconds request_timeout{60'000};
  // Longest time to open the connection (TCP and TLS).
  std::chrono::milliseconds connect_timeout{30'000};
  // Redirects followed before the request fails.
  int max_redirects = 5;
  // Body bytes held for GetChunk before the socket is left unread (one read
  // of up to 64 KiB may go beyond it). A portion is at most half of it.
  std::size_t buffer_limit = 512 * 1024;
  // Trusted certificate authorities (PEM file) in place of the system's;
  // empty for the system's. https:// peers are always verified.
  std::string ca_file;
};

// The transfer control of this platform (libcurl here).
std::unique_ptr<HttpTransfer> MakeHttpTransfer(const HttpSettings& settings = {});

}  // namespace qlx
