// The HTTP transfer control (CorvelUpdater): the operations the download
// relies on. The program (app/launcher_main.cpp) makes one with the settings
// stored with the main window and hands it to the update run. One request at a
// time, all on the GUI thread; no call ever blocks the window for longer than
// one short wait on the socket (see kPollIntervalMs) without pumping window
// messages.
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
//                   before its final response (no connection, time-out, too
//                   little progress, bad reply, too many redirects, a redirect
//                   that leaves https) or when the final status is 400 or above.
//                   The download calls it once StillExecuting is False, before
//                   it opens the destination.
//   StatusCode      the status of the final response (200, 206, 416, ...); 0
//                   while there is none (still executing, or failed before it).
//                   Unlike CheckResponse it raises nothing: a resuming download
//                   reads 416 here and starts over.
//   GetHeader       a header of the final response, by name regardless of case;
//                   "" when the response has none. The download reads
//                   Content-Length, Content-Range, ETag and Last-Modified.
//   GetChunk        the next body bytes in order, exactly `size` of them while
//                   the body goes on; fewer only for the last portion; empty once
//                   the body is exhausted. While it waits for bytes it pumps
//                   window messages between short sleeps on the socket, so a
//                   window event (even the end of the program) may run inside it.
//                   When the transfer breaks (connection closed early, silence
//                   longer than the request time-out) it raises a Network
//                   Failure as soon as no whole portion is left: bytes short of
//                   a whole portion are never handed out as if the body had ended.
//   WatchSilence    sets what is told, while a request waits on the server
//                   (StillExecuting, GetChunk), how long the server has been
//                   silent: the waiting since bytes last came (since the
//                   request started when none did), with the least-progress
//                   window it is measured against (min_progress_window), at
//                   most every kPollIntervalMs, on the caller's thread. The
//                   watch must not call the control. An empty function tells
//                   nothing.
//
// Request headers. Execute sends the given lines as they stand: the download
// sends "Range: bytes=<from>-" on every request and, when it resumes a file
// whose validator it kept, "If-Range: <ETag or Last-Modified>". The control
// adds no Range, If-Range or conditional header of its own and leaves a body
// encoded as it was sent (no automatic decompression), so byte offsets are
// those of the file on the server.
//
// What every implementation must also do (libcurl here; WinHTTP on Windows):
// - Redirects are followed up to max_redirects, but a request that started
//   on https:// follows them to https:// only; a redirect to http:// fails the
//   request (Network). A request that started on http:// may go to https://.
// - Too little progress ends the request: when, counting only the time spent
//   waiting inside the control (as for request_timeout), fewer than
//   min_progress_bytes bytes (headers and body) arrive in a stretch of
//   min_progress_window, the request fails with a Network failure. A server
//   that trickles a byte a second is therefore given up like a silent one,
//   before its headers too (a control that sees a header block only whole
//   counts the wait for it as a stretch that brought nothing).
// - A body without a Content-Length (chunked, or ended by the close of the
//   connection) is delivered whole; GetHeader("Content-Length") is then "".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
  virtual int StatusCode() = 0;
  virtual std::string GetHeader(const std::string& name) = 0;
  virtual std::vector<std::uint8_t> GetChunk(std::size_t size) = 0;
  virtual void WatchSilence(
      std::function<void(std::chrono::milliseconds silence, std::chrono::milliseconds window)> watch) = 0;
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
  // Least progress: fewer than min_progress_bytes in any stretch of
  // min_progress_window spent waiting on the server fails the request.
  std::uint64_t min_progress_bytes = 1024;
  std::chrono::milliseconds min_progress_window{30'000};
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
