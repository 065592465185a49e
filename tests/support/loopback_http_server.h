// An HTTP/1.1 server on 127.0.0.1 for tests, inside the test process.
//
// Every response is scripted per path. A scripted path that is requested more
// often than scripted, or a path without a script, is answered 404 and counted
// as unexpected; a scripted request that never came is missing. Verify() (also
// run by the destructor) turns both into test failures on the test's thread.
//
// Responses can misbehave on purpose: a wrong or absent Content-Length, the
// connection closed in the middle of the body, a stall after the headers or
// after some body bytes, a throttled body or header block. Each connection carries one request
// and is closed after its response ("Connection: close").
//
// Threads: the server accepts and answers on threads of its own; every public
// method may be called from the test's thread at any time. The destructor stops
// all of them (stalls included) before it returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace qlx::test {

// A request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  // The value of the first header of that name (any letter case); nullopt when absent.
  std::optional<std::string> Header(const std::string& name) const;
  // How many header lines carry that name.
  int HeaderCount(const std::string& name) const;
};

// A scripted response.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent after the status line
  std::string body;       // the body, unless body_file is set
  std::string body_file;  // a file whose bytes are the body, read while sending

  // Content-Length: the body's length unless `content_length` gives the exact
  // text to send; no Content-Length line at all with omit_content_length.
  std::optional<std::string> content_length;
  bool omit_content_length = false;
  // "Transfer-Encoding: chunked" and no Content-Length: the body goes in
  // chunks (one per slice), closed by the last, empty chunk.
  bool chunked = false;

  // Answers "Range: bytes=<from>-" as a file server does: 206 with the part
  // from that byte and its Content-Range, 416 when it starts at or past the
  // end. An If-Range that is not this reply's ETag (or Last-Modified) header
  // gets the whole body with 200. Without a Range the whole body, 200.
  bool serve_ranges = false;
  // With serve_ranges: the range is answered whatever If-Range says, with
  // this reply's own validator (a server that does not implement If-Range).
  bool ignore_if_range = false;

  // Misbehaviour.
  std::optional<std::uint64_t> close_after;          // close once this many body bytes are sent
  std::chrono::milliseconds stall_after_headers{0};  // silence between the headers and the body
  std::optional<std::uint64_t> stall_at;             // body offset where a second stall starts
  std::chrono::milliseconds stall_for{0};            //   and how long it lasts
  std::uint64_t bytes_per_second = 0;                // throttle; 0 = as fast as the socket takes
  std::uint64_t header_bytes_per_second = 0;         // the status line and headers throttled alike
  std::string header_padding;                        // the value of an X-Padding header, to lengthen them

  static Reply Ok(std::string body);
  static Reply File(std::string path);
  static Reply Status(int status, std::string body = {});
  static Reply Redirect(int status, std::string location);
  // `body` served as a file server serves it: ranges honoured, with an ETag.
  static Reply RangedFile(std::string body, std::string etag = "\"v1\"");
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path` (which starts with '/').
  std::string Url(const std::string& path) const;

  // The next `times` requests of `path` get `reply`; further scripts of the
  // same path follow in order. Each of them must come.
  void Expect(const std::string& path, Reply reply, int times = 1);
  // Every request of `path` gets `reply`, however often, also never.
  void Serve(const std::string& path, Reply reply);

  // The requests received so far, in order of arrival.
  std::vector<RecordedRequest> Requests() const;

  // Fails the running test for every unexpected request so far and every
  // expected one that has not come; clears both records.
  void Verify();

  // Waits until `count` requests have been received or `timeout` passed.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Script {
    std::string path;
    Reply reply;
    int remaining;  // -1: any number
  };
  void AcceptLoop();
  void Handle(net::Socket fd);
  std::optional<Reply> Match(const std::string& path);
  // Sleeps up to `ms`; false when the server is stopping.
  bool Sleep(std::chrono::milliseconds ms) const;

  net::Socket listen_fd_ = net::kNoSocket;
  net::Waker waker_;  // woken once, when the server stops
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::vector<Script> scripts_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> unexpected_;
  std::vector<std::thread> handlers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 with nobody listening (a connection there is refused).
std::uint16_t UnusedLoopbackPort();

}  // namespace qlx::test
