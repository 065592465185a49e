/*
 * Holds the transfer rules both HTTP controls share: header parsing and lookup, vetting the
 * caller's request headers, judging the final answer and redirects, a sliding least-progress
 * window, a body buffer, and Content-Length bookkeeping. A control feeds header lines to
 * AddHeaderLine, reports bytes and waits to ProgressGuard, and moves body bytes through
 * BodyBuffer, capped by BodyLength.
 */
#include "platform/http_contract.h"

#include <algorithm>
#include <limits>

#include "platform/failure.h"
#include "platform/numbers.h"

namespace qlx::http {

namespace {

// Folds only ASCII A to Z, so other bytes in a header name must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A header line's part, trimmed. A CR, LF or NUL inside it is no part of a
// field (a server's bare CR, which ends no line here): each becomes a space, so
// no value carries a line end on to where it is kept (an ETag in the record
// beside a partial download).
std::string Field(std::string_view part) {
  // Trim already drops a trailing CR or LF, so only an inner CR, LF or NUL remains to be replaced.
  std::string field(Trim(part));
  for (char& c : field)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return field;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

void AddHeaderLine(HeaderList& headers, std::string_view line) {
  if (Trim(line).empty()) return;
  // A folded line with no earlier header falls through and is parsed as an ordinary Name: value
  // line.
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    headers.back().second += " " + Field(line);
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  headers.emplace_back(Field(line.substr(0, colon)), Field(line.substr(colon + 1)));
}

std::string HeaderValue(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (SameName(key, name)) return value;
  return "";
}

bool HasHeader(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& header) { return SameName(header.first, name); });
}

std::vector<std::string> RequestHeaderLines(std::string_view request_headers) {
  std::vector<std::string> lines;
  std::string_view rest = request_headers;
  while (!rest.empty()) {
    // Lines split on the CR LF pair only, so a lone CR or LF stays inside the line and is caught
    // below: "A: 1\r\nB: 2" gives two lines, while "A: 1\nB: 2" raises.
    const std::size_t end = rest.find("\r\n");
    std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    if (line.empty()) continue;
    if (line.find_first_of("\r\n") != std::string::npos || line.find(':') == std::string::npos)
      Raise(ErrorKind::InvalidProcedureCall, "malformed request header line");
    lines.push_back(std::move(line));
  }
  return lines;
}

void CheckAnswer(const Answer& answer, const std::string& url, const std::function<void()>& stop) {
  // The checks run from the earliest stage to the latest, and the request's failure text is used
  // only when no final headers arrived.
  if (!answer.started) Raise(ErrorKind::Network, "no request was made");
  if (!answer.final_headers) {
    if (!answer.failure.empty()) Raise(ErrorKind::Network, answer.failure);
    Raise(ErrorKind::Network, "no response yet");
  }
  if (answer.status >= 400) {
    if (stop) stop();
    Raise(ErrorKind::Network, "the server answered " + std::to_string(answer.status) + " for " + url);
  }
}

bool RedirectAllowed(bool started_secure, bool to_secure) { return to_secure || !started_secure; }

std::string RedirectSchemes(bool started_secure) {
  // Asking whether plain http is allowed decides the list: that is false only for a start on
  // https, which gives "https".
  return RedirectAllowed(started_secure, /*to_secure=*/false) ? "http,https" : "https";
}

void ProgressGuard::Received(std::uint64_t bytes) { pending_ += bytes; }

bool ProgressGuard::Waited(std::chrono::steady_clock::duration waited) {
  clock_ += waited;
  // What arrived during this wait is counted at its end.
  if (pending_ > 0) {
    last_ = clock_;
    arrivals_.emplace_back(clock_, pending_);
    in_window_ += pending_;
    pending_ = 0;
    // Old arrivals go while the newer ones alone still reach min_progress_bytes: with 1024 and
    // three arrivals of 600, 1800 minus 600 is 1200, so the first goes; 1200 minus 600 is 600, so
    // the rest stay.
    while (arrivals_.size() > 1 && in_window_ - arrivals_.front().second >= settings_.min_progress_bytes) {
      in_window_ -= arrivals_.front().second;
      arrivals_.pop_front();
    }
  }
  // Bytes counted at the window's start or before it are out of it.
  while (!arrivals_.empty() && arrivals_.front().first + settings_.min_progress_window <= clock_) {
    in_window_ -= arrivals_.front().second;
    arrivals_.pop_front();
  }
  // Once the clock reaches one window, the window's sum must reach min_progress_bytes: with
  // defaults, 500 bytes at 15 ms and nothing more fail at the first wait that brings the clock to
  // 30000 ms, with 500 bytes counted.
  if (clock_ < settings_.min_progress_window || in_window_ >= settings_.min_progress_bytes) return true;
  closed_bytes_ = in_window_;
  return false;
}

std::string ProgressGuard::Failure() const {
  return "the server sent " + std::to_string(closed_bytes_) + " bytes in the last " +
         std::to_string(settings_.min_progress_window.count()) + " ms, less than " +
         std::to_string(settings_.min_progress_bytes) + ": too little to go on";
}

void ProgressGuard::Reset() {
  clock_ = last_ = {};
  arrivals_.clear();
  in_window_ = pending_ = 0;
  closed_bytes_ = 0;
}

std::string HeaderWaitFault(const HttpSettings& settings, std::chrono::steady_clock::duration waited) {
  // A wait shorter than one window may go on: with the default 30000 ms window, 29999 ms gives ""
  // and 30000 ms gives the fault.
  if (waited < settings.min_progress_window) return "";
  return "no whole header block from the server in " + std::to_string(settings.min_progress_window.count()) +
         " ms: too little to go on";
}

std::string SilenceFault(const HttpSettings& settings, std::chrono::steady_clock::duration waited) {
  if (waited < settings.min_progress_window) return "";
  return "nothing from the server in the last " + std::to_string(settings.min_progress_window.count()) +
         " ms: too little to go on";
}

void BodyBuffer::Append(std::span<const std::uint8_t> bytes) {
  // Compaction waits until the taken prefix is at least half the vector: with 100 bytes held and
  // 60 taken, the 60 are erased before the append.
  if (read_pos_ > 0 && read_pos_ >= body_.size() / 2) {
    body_.erase(body_.begin(), body_.begin() + static_cast<std::ptrdiff_t>(read_pos_));
    read_pos_ = 0;
  }
  body_.insert(body_.end(), bytes.begin(), bytes.end());  // one block copy, not byte by byte
}

std::vector<std::uint8_t> BodyBuffer::Take(std::size_t n) {
  n = std::min(n, Buffered());
  std::vector<std::uint8_t> out(body_.begin() + static_cast<std::ptrdiff_t>(read_pos_),
                                body_.begin() + static_cast<std::ptrdiff_t>(read_pos_ + n));
  read_pos_ += n;
  if (read_pos_ == body_.size()) {
    body_.clear();
    read_pos_ = 0;
  }
  return out;
}

void BodyBuffer::Clear() {
  body_.clear();
  body_.shrink_to_fit();
  read_pos_ = 0;
}

void CheckPortionSize(std::size_t size, const HttpSettings& settings) {
  // With the default 512 KiB limit the largest portion is 256 KiB.
  if (size == 0 || size > settings.buffer_limit / 2)
    Raise(ErrorKind::InvalidProcedureCall, "portion size beyond half the buffer");
}

std::string ContentLengthFault(const HeaderList& headers) {
  const std::string length = HeaderValue(headers, "Content-Length");
  // An absent header is no fault; only a present value that IsDecimalDigits rejects is one.
  if (HasHeader(headers, "Content-Length") && !IsDecimalDigits(length))
    return "a Content-Length that is not a number: \"" + length + "\"";
  return "";
}

BodyLength::BodyLength(const HeaderList& headers) {
  const std::string text = HeaderValue(headers, "Content-Length");
  // With no count parsed, announced_ stays empty, so Allowed passes everything and ShortFault
  // reports nothing.
  announced_ = ParseCount(text, std::numeric_limits<std::uint64_t>::max());
}

std::size_t BodyLength::Allowed(std::size_t available) const {
  if (!announced_) return available;
  // Caps a read at what is still owed: announced 1000, received 900 and 4096 available give 100.
  return static_cast<std::size_t>(std::min<std::uint64_t>(available, *announced_ - received_));
}

std::string BodyLength::ShortFault() const {
  if (!announced_ || received_ >= *announced_) return "";
  return "the connection closed after " + std::to_string(received_) + " of " + std::to_string(*announced_) + " bytes";
}

}  // namespace qlx::http
