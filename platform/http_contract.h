// The rules of the transfer contract (platform/http_transfer.h) that both
// transfer controls apply, written once: http_transfer_curl.cpp and
// http_transfer_winhttp.cpp call them. What a library does by itself is left
// to it (libcurl follows redirects, counts them and ends a body at its
// Content-Length; WinHTTP's side does these here).
//
// Nothing here touches the network, pumps or keeps state beyond its object.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_transfer.h"

namespace qlx::http {

// Header fields, in the order they came.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Header names compare without regard to ASCII letter case.
bool SameName(std::string_view a, std::string_view b);
// Blanks (space, tab) around a header line's parts, and its line end, removed.
std::string_view Trim(std::string_view s);

// Adds one line of a response's header block to `headers`: "Name: value", or
// a line that starts with a blank, which continues the last value. A blank
// line or a line without a colon adds nothing. A CR, LF or NUL inside a name
// or value is read as a space: no field holds a line end.
void AddHeaderLine(HeaderList& headers, std::string_view line);
// The first value of the named header; "" when there is none.
std::string HeaderValue(const HeaderList& headers, std::string_view name);
bool HasHeader(const HeaderList& headers, std::string_view name);

// The caller's request header lines, each ending in CR LF (the last may lack
// it); empty lines are skipped. A line with a stray CR or LF inside (which
// could smuggle a second header or request) or without a colon raises
// InvalidProcedureCall.
std::vector<std::string> RequestHeaderLines(std::string_view request_headers);

// What CheckResponse judges: the request, and its final response when it has one.
struct Answer {
  bool started = false;        // a request was made
  bool final_headers = false;  // the final response's headers are in
  int status = 0;              // its status
  std::string failure;         // why the request failed before it, when it did
};
// CheckResponse: raises a Network failure when no request was made, when the
// request has no final response (with why it failed, when known), and when
// the final status is 400 or above; `stop` ends the transfer before that last
// failure is raised.
void CheckAnswer(const Answer& answer, const std::string& url, const std::function<void()>& stop);

// Redirects: a request that started on https:// goes on over https:// only;
// one that started on http:// may go to either.
bool RedirectAllowed(bool started_secure, bool to_secure);
// The same rule as the comma-separated list of the schemes a redirect may go
// to ("https", or "http,https").
std::string RedirectSchemes(bool started_secure);

// Least progress: only the time spent waiting on the server counts (the
// guard's clock); when fewer than settings.min_progress_bytes bytes (headers
// and body) arrived in the last settings.min_progress_window of that clock,
// the request ends. The window slides: a server that stops sending is given
// up one window after its last bytes, however many came before them.
class ProgressGuard {
 public:
  explicit ProgressGuard(const HttpSettings& settings) : settings_(settings) {}
  // Bytes that arrived (any time): counted as of the end of the wait that
  // Waited reports next.
  void Received(std::uint64_t bytes);
  // Counts one wait on the server; false when the window that ends with it
  // brought too little (then Failure tells it).
  bool Waited(std::chrono::steady_clock::duration waited);
  // The waiting since the last bytes arrived (since the request started
  // when none did yet).
  std::chrono::steady_clock::duration Silence() const { return clock_ - last_; }
  std::string Failure() const;
  // A new request: nothing counted.
  void Reset();

 private:
  const HttpSettings& settings_;
  std::chrono::steady_clock::duration clock_{};  // the waiting counted so far
  std::chrono::steady_clock::duration last_{};   // the clock when bytes last arrived
  // Arrivals in the window, oldest first, by the clock they came at. The
  // oldest go as soon as the newer ones alone make min_progress_bytes (they
  // can no longer decide), so at most about that many are held.
  std::deque<std::pair<std::chrono::steady_clock::duration, std::uint64_t>> arrivals_;
  std::uint64_t in_window_ = 0;  // their sum
  std::uint64_t pending_ = 0;    // received since the last Waited
  std::uint64_t closed_bytes_ = 0;  // what the window that failed brought
};

// The same rule where a transfer cannot see a response's header bytes as they
// arrive (WinHTTP hands the block over whole, once it is complete): the time
// spent waiting for a header block counts as a stretch that brought nothing,
// so a server that trickles its header bytes is given up like a silent one,
// within one min_progress_window. Why a wait of `waited` for a header block
// ends the request; "" while it may go on.
std::string HeaderWaitFault(const HttpSettings& settings, std::chrono::steady_clock::duration waited);

// The same rule for a wait for body bytes that a transfer sees only as a
// whole (WinHTTP's wait for data): a wait of `waited` with nothing come ends
// the request once it reaches min_progress_window (nothing came in the last
// window). Why; "" while it may go on.
std::string SilenceFault(const HttpSettings& settings, std::chrono::steady_clock::duration waited);

// The body bytes not yet taken by GetChunk, in order.
class BodyBuffer {
 public:
  std::size_t Buffered() const { return body_.size() - read_pos_; }
  void Append(std::span<const std::uint8_t> bytes);
  // The next `n` bytes (at most Buffered()).
  std::vector<std::uint8_t> Take(std::size_t n);
  // Drops everything and gives the memory back.
  void Clear();

 private:
  // body_[read_pos_..] is not yet taken; the taken prefix is dropped once it
  // is half the vector, so each byte is moved at most about once.
  std::vector<std::uint8_t> body_;
  std::size_t read_pos_ = 0;
};

// GetChunk's portion: raises InvalidProcedureCall for 0 bytes or more than
// half of settings.buffer_limit.
void CheckPortionSize(std::size_t size, const HttpSettings& settings);

// The final response's Content-Length: why it makes the reply unusable (one
// that is not a number: the body's end could not be told from a cut); "" when
// it does not.
std::string ContentLengthFault(const HeaderList& headers);

// The announced length is the body: bytes the server sends beyond it are not
// part of it, and a connection that closes short of it is a broken transfer.
// Without a Content-Length (or with one beyond 64 bits) the body runs to the
// end of the connection.
class BodyLength {
 public:
  explicit BodyLength(const HeaderList& headers);
  // All the announced bytes are in.
  bool Complete() const { return announced_ && received_ == *announced_; }
  // How much of `available` bytes belong to the body.
  std::size_t Allowed(std::size_t available) const;
  void Received(std::uint64_t bytes) { received_ += bytes; }
  // Once the connection has ended: why the body is not whole; "" when it is.
  std::string ShortFault() const;
  std::optional<std::uint64_t> announced() const { return announced_; }

 private:
  std::optional<std::uint64_t> announced_;
  std::uint64_t received_ = 0;
};

}  // namespace qlx::http
