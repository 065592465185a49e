/*
 * Runs the scripted loopback HTTP server. An acceptor thread started by the constructor spawns one
 * handler thread per connection. Each handler reads a request head, records it, takes the first
 * live script for its path and writes the reply, applying ranges, chunking, throttling, stalls and
 * early closes as the Reply asks. scripts_, requests_, unexpected_ and handlers_ are shared
 * between threads and touched only under mutex_, while stopping_ and the waker end every wait. The
 * destructor stops and joins the acceptor before the handlers, then closes the listener and runs
 * Verify.
 */
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qlx::test {

namespace {

using Clock = std::chrono::steady_clock;

bool SameName(const std::string& a, const std::string& b) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs at both ends and a trailing carriage return: "  text/plain\r" gives
// "text/plain".
std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Reads one request head (up to the blank line). Empty on a closed or stopped connection.
std::string ReadHead(net::Socket fd, const net::Waker& waker) {
  std::string head;
  char buf[4096];
  // Stops at the blank line or once at least 64 KiB have arrived; bytes after the blank line stay
  // in head and are ignored.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    // Each read waits up to 10 s; a timeout, a wake or a failed wait gives an empty head, which
    // Handle drops without answering.
    if (net::Wait(fd, false, waker, 10'000) != net::Ready::Yes) return "";
    long n = net::Receive(fd, buf, sizeof buf);
    if (n <= 0) return "";
    head.append(buf, static_cast<std::size_t>(n));
  }
  return head;
}

RecordedRequest ParseHead(const std::string& head) {
  RecordedRequest req;
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  std::size_t sp1 = first.find(' ');
  // Without a first space, sp1 is npos, the search from npos also yields npos, and method and
  // target stay empty.
  std::size_t sp2 = first.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
  if (sp1 != std::string::npos) {
    req.method = first.substr(0, sp1);
    // "GET /a?b=1 HTTP/1.1" gives method "GET" and target "/a?b=1".
    req.target = first.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
  }
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    // An empty line is the blank line ending the head; lines without a colon are skipped.
    if (end == std::string::npos || end == pos) break;
    std::string line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) req.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    pos = end + 2;
  }
  return req;
}

// Sends all bytes unless the peer has gone or the server stops.
bool SendAll(net::Socket fd, const char* data, std::size_t size, const net::Waker& waker) {
  while (size > 0) {
    // Each round waits for writability, so the destructor's wake ends a blocked send; partial
    // sends advance the pointer and loop.
    if (net::Wait(fd, true, waker, 10'000) != net::Ready::Yes) return false;
    long n = net::Send(fd, data, size);
    if (n < 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (SameName(key, name)) return value;
  return std::nullopt;
}

int RecordedRequest::HeaderCount(const std::string& name) const {
  return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                        [&](const auto& h) { return SameName(h.first, name); }));
}

Reply Reply::Ok(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

Reply Reply::File(std::string path) {
  Reply r;
  r.body_file = std::move(path);
  return r;
}

Reply Reply::Status(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::Redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply Reply::RangedFile(std::string body, std::string etag) {
  Reply r;
  r.body = std::move(body);
  r.serve_ranges = true;
  // An empty etag adds no ETag, so any If-Range then fails to match and the whole body is served.
  if (!etag.empty()) r.headers.emplace_back("ETag", std::move(etag));
  return r;
}

LoopbackHttpServer::LoopbackHttpServer() {
  // port_ is filled before the acceptor starts, so port() and Url() work as soon as the
  // constructor returns.
  listen_fd_ = net::ListenOnLoopback(port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stopping_ = true;
  waker_.Wake();
  acceptor_.join();
  std::vector<std::thread> handlers;
  {
    std::lock_guard lock(mutex_);
    // Threads are taken out under the lock but joined outside it, because finishing handlers lock
    // mutex_.
    handlers.swap(handlers_);
  }
  for (auto& t : handlers) t.join();
  net::Close(listen_fd_);
  // Verify runs only after every handler has ended, so it sees every request.
  Verify();
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::Expect(const std::string& path, Reply reply, int times) {
  std::lock_guard lock(mutex_);
  // Scripts of one path stay in order; Match takes the first with remaining not zero.
  scripts_.push_back({path, std::move(reply), times});
}

void LoopbackHttpServer::Serve(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  // -1 never counts down and never shows up as missing in Verify.
  scripts_.push_back({path, std::move(reply), -1});
}

std::vector<RecordedRequest> LoopbackHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Polls every 5 ms, releasing the lock before sleeping so handlers can record requests
      // meanwhile.
      if (requests_.size() >= count) return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void LoopbackHttpServer::Verify() {
  std::vector<std::string> unexpected, missing;
  {
    std::lock_guard lock(mutex_);
    unexpected.swap(unexpected_);
    // Exhausted Expect scripts (0) and Serve scripts (-1) stay; Match skips the exhausted ones.
    for (auto it = scripts_.begin(); it != scripts_.end();) {
      if (it->remaining > 0) {
        missing.push_back(it->path + " (" + std::to_string(it->remaining) + " more)");
        it = scripts_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // ADD_FAILURE records a non-fatal failure on the calling thread, outside the lock.
  for (const auto& u : unexpected) ADD_FAILURE() << "unexpected request to the loopback server: " << u;
  for (const auto& m : missing) ADD_FAILURE() << "expected request never came: " << m;
}

std::optional<Reply> LoopbackHttpServer::Match(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto& s : scripts_) {
    // A Serve script earlier in the list shadows any later Expect for the same path, since the
    // first live match wins.
    if (s.path != path || s.remaining == 0) continue;
    if (s.remaining > 0) --s.remaining;
    // The reply is copied, so Handle may change its status without touching the script.
    return s.reply;
  }
  return std::nullopt;
}

bool LoopbackHttpServer::Sleep(std::chrono::milliseconds ms) const {
  // A wait already overdue does not sleep; it only reports whether the server is stopping.
  if (ms.count() <= 0) return !stopping_;
  net::Sleep(waker_, static_cast<int>(ms.count()));
  return !stopping_;
}

void LoopbackHttpServer::AcceptLoop() {
  while (!stopping_) {
    // No timeout: only a connection or the destructor's wake ends this wait.
    const net::Ready ready = net::Wait(listen_fd_, false, waker_, -1);
    if (stopping_ || ready == net::Ready::Woken) break;
    // A timed-out or failed wait loops back to recheck stopping_.
    if (ready != net::Ready::Yes) continue;
    net::Socket fd = net::Accept(listen_fd_);
    if (fd == net::kNoSocket) continue;
    std::lock_guard lock(mutex_);
    // Each handler closes its own socket; the thread itself is joined only by the destructor.
    handlers_.emplace_back([this, fd] {
      Handle(fd);
      net::Close(fd);
    });
  }
}

void LoopbackHttpServer::Handle(net::Socket fd) {
  const std::string head = ReadHead(fd, waker_);
  if (head.empty()) return;
  RecordedRequest request = ParseHead(head);
  // Scripts match the path without its query: "/file?x=1" matches "/file", while the recorded
  // target keeps the query.
  std::string path = request.target.substr(0, request.target.find('?'));
  {
    std::lock_guard lock(mutex_);
    // Recorded before matching, so Requests() and WaitForRequests also see unscripted requests.
    requests_.push_back(request);
  }
  std::optional<Reply> scripted = Match(path);
  if (!scripted) {
    std::lock_guard lock(mutex_);
    unexpected_.push_back(request.method + " " + request.target);
  }
  Reply reply = scripted ? std::move(*scripted) : Reply::Status(404, "not scripted");

  std::string body = reply.body;
  std::ifstream file;
  std::uint64_t body_size = body.size();
  if (!reply.body_file.empty()) {
    // Opening at the end lets tellg give the size before seeking back to the start.
    file.open(reply.body_file, std::ios::binary | std::ios::ate);
    if (!file) {
      std::lock_guard lock(mutex_);
      // The connection is then closed with no response, and Verify reports the missing file.
      unexpected_.push_back("scripted body file is missing: " + reply.body_file);
      return;
    }
    body_size = static_cast<std::uint64_t>(file.tellg());
    file.seekg(0);
  }

  // The part of the body this answer carries: [from, body_size).
  std::uint64_t from = 0;
  std::string content_range;
  if (reply.serve_ranges) {
    std::optional<std::string> range = request.Header("Range");
    std::optional<std::string> if_range = request.Header("If-Range");
    bool same = true;
    // A present If-Range keeps the range only when it equals this reply's ETag or Last-Modified
    // value; otherwise the whole body goes out with the scripted status.
    if (if_range && !reply.ignore_if_range) {
      same = false;
      for (const auto& [key, value] : reply.headers)
        if ((SameName(key, "ETag") || SameName(key, "Last-Modified")) && value == *if_range) same = true;
    }
    // Only open-ended "bytes=N-" ranges are served; "bytes=0-99", suffix ranges and malformed
    // values get the whole body.
    if (range && same && range->rfind("bytes=", 0) == 0 && range->back() == '-') {
      // Drops the six-character prefix and the final dash: "bytes=100-" gives "100".
      const std::string digits = range->substr(6, range->size() - 7);
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
        from = std::stoull(digits);
        if (from >= body_size) {
          reply.status = 416;
          content_range = "bytes */" + std::to_string(body_size);
          from = body_size;
        } else {
          reply.status = 206;
          content_range = "bytes " + std::to_string(from) + "-" + std::to_string(body_size - 1) + "/" +
                          std::to_string(body_size);
        }
      }
    }
  }
  // A string body is indexed from sent, so only a file needs seeking to the range start.
  if (from > 0 && file.is_open()) file.seekg(static_cast<std::streamoff>(from));

  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
  for (const auto& [key, value] : reply.headers) out += key + ": " + value + "\r\n";
  if (!content_range.empty()) out += "Content-Range: " + content_range + "\r\n";
  if (reply.chunked)
    out += "Transfer-Encoding: chunked\r\n";
  else if (!reply.omit_content_length)
    out += "Content-Length: " + reply.content_length.value_or(std::to_string(body_size - from)) + "\r\n";
  if (!reply.header_padding.empty()) out += "X-Padding: " + reply.header_padding + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (reply.header_bytes_per_second == 0) {
    if (!SendAll(fd, out.data(), out.size(), waker_)) return;
  } else {
    // A slice every 50 ms, at least a byte.
    const std::size_t header_slice = static_cast<std::size_t>(std::max<std::uint64_t>(1, reply.header_bytes_per_second / 20));
    const auto header_start = Clock::now();
    for (std::size_t done = 0; done < out.size();) {
      const std::size_t n = std::min(header_slice, out.size() - done);
      if (!SendAll(fd, out.data() + done, n, waker_)) return;
      done += n;
      // Each slice is due at a deadline counted from the start, so send time does not add up: at
      // 200 bytes/s, 10-byte slices fall due every 50 ms.
      const auto due = header_start + std::chrono::microseconds(done * 1'000'000 / reply.header_bytes_per_second);
      if (!Sleep(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()))) return;
    }
  }
  if (!Sleep(reply.stall_after_headers)) return;

  // close_after counts from `from`: with from 100, a 1000-byte body and close_after 300, sending
  // stops at byte 400 and the connection closes short.
  std::uint64_t limit = from + std::min(body_size - from, reply.close_after.value_or(body_size));
  std::uint64_t sent = from;
  // A throttled body goes in slices of a twentieth of the rate, an unthrottled one in 64 KiB
  // slices.
  const std::uint64_t slice = reply.bytes_per_second > 0 ? std::max<std::uint64_t>(1, reply.bytes_per_second / 20) : 65536;
  std::vector<char> buf;
  const auto start = Clock::now();
  bool stalled = false;
  while (sent < limit) {
    std::uint64_t n = std::min(slice, limit - sent);
    // The slice is cut at stall_at so the stall starts at exactly that offset.
    if (reply.stall_at && !stalled && sent < *reply.stall_at) n = std::min(n, *reply.stall_at - sent);
    // The stall happens once; a stall_at below `from`, or at or past limit, is never reached.
    if (reply.stall_at && !stalled && sent == *reply.stall_at) {
      stalled = true;
      if (!Sleep(reply.stall_for)) return;
      continue;
    }
    const char* data;
    if (file.is_open()) {
      buf.resize(n);
      // The file stays in step with sent because each slice reads exactly n bytes in order.
      file.read(buf.data(), static_cast<std::streamsize>(n));
      data = buf.data();
    } else {
      data = body.data() + sent;
    }
    if (reply.chunked) {
      char size_line[32];
      // Chunk sizes are hexadecimal: a 65536-byte slice is announced as "10000".
      const int len = std::snprintf(size_line, sizeof size_line, "%llx\r\n", static_cast<unsigned long long>(n));
      if (!SendAll(fd, size_line, static_cast<std::size_t>(len), waker_)) return;
    }
    if (!SendAll(fd, data, n, waker_)) return;
    if (reply.chunked && !SendAll(fd, "\r\n", 2, waker_)) return;
    sent += n;
    if (reply.bytes_per_second > 0) {
      auto due = start + std::chrono::microseconds((sent - from) * 1'000'000 / reply.bytes_per_second);
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
      if (!Sleep(wait)) return;
    }
  }
  // The terminating empty chunk goes out only when the whole body was sent, so a close_after cut
  // leaves the chunked body unterminated.
  if (reply.chunked && sent == body_size && !SendAll(fd, "0\r\n\r\n", 5, waker_)) return;
  // Let the client read everything before the close, so a close is seen as
  // the end of the response and not as a reset.
  net::ShutdownWrite(fd);
  char drain[256];
  // Drains until the client closes, 2 s pass without data or the server stops.
  while (net::Wait(fd, false, waker_, 2000) == net::Ready::Yes && net::Receive(fd, drain, sizeof drain) > 0) {
  }
}

// The system picks the port and the socket is closed at once, leaving the port without a listener.
std::uint16_t UnusedLoopbackPort() {
  std::uint16_t port = 0;
  net::Close(net::ListenOnLoopback(port));
  return port;
}

}  // namespace qlx::test
