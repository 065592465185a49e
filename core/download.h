// The download: one HTTP GET of an address into one local file, reporting
// how far the transfer is as numbers (received, total) to a progress sink.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/update_window.h"
#include "platform/failure.h"
#include "platform/http_transfer.h"
#include "platform/runtime.h"

namespace qlx::core {

// Told how far a download is: `received` of `total` bytes of the destination
// (the kept bytes of a resumed download count as received).
class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  virtual void Progress(std::uint64_t received, std::uint64_t total) = 0;
  // Told while the request waits on the server how long it has sent nothing,
  // and the least-progress window after which the request is given up
  // (HttpTransfer::WatchSilence). Nothing by default.
  virtual void Silent(std::chrono::milliseconds /*silence*/, std::chrono::milliseconds /*window*/) {}
};

// received ÷ total × 100 in double precision, rounded with halves to the even
// neighbour; an announced total of 0 is whole (100). Raises Overflow beyond
// the signed 32-bit range (a body far longer than it announced).
std::int32_t DownloadPercent(std::uint64_t received, std::uint64_t total);

// The window's status line as the run keeps it: the run's own text (Show),
// and a notice that stands in for it while a wait lasts (a busy server, a
// server that stopped sending, another server being tried), until the wait
// is over (Clear) and the run's text comes back.
class RunStatus {
 public:
  explicit RunStatus(UpdateWindow& window) : window_(window) {}
  void Show(const std::string& text);
  void Notice(const std::string& text);
  void Clear();
  // Whether another address follows the one asked now (ServerList tells it).
  void SetMoreServers(bool more) { more_servers_ = more; }
  bool MoreServers() const { return more_servers_; }

 private:
  UpdateWindow& window_;
  std::string text_;    // the run's own
  std::string notice_;  // "" when none stands
  bool more_servers_ = false;
};

// A server that has sent nothing for this long (or half the least-progress
// window, when that is shorter) is said to have stopped sending; the request
// is given up when the transfer's least-progress rule says so (under 1 KiB in
// the last window, 30 s: one window after the last bytes at the latest),
// which the notice counts down to.
inline constexpr std::chrono::seconds kSilenceNoticeAfter{5};

// "O servidor parou de enviar dados. Outro servidor será tentado em N s..."
// (with another address to ask), else "O servidor parou de enviar dados.
// Aguardando mais N s...": N the whole seconds left of `window`, at least 1.
std::string SilenceNotice(std::chrono::milliseconds silence, std::chrono::milliseconds window, bool more_servers);

// The run's sink: every report shown as the window's download share; a
// silence from kSilenceNoticeAfter (or half the window) on is told on the status line
// (SilenceNotice), and the first bytes after it clear it.
class DownloadShare final : public DownloadProgress {
 public:
  // Without a status line, only the share is shown.
  explicit DownloadShare(UpdateWindow& window, RunStatus* status = nullptr) : window_(window), status_(status) {}
  void Progress(std::uint64_t received, std::uint64_t total) override {
    if (status_ != nullptr) status_->Clear();
    window_.ShowDownloadShare(DownloadPercent(received, total));
  }
  void Silent(std::chrono::milliseconds silence, std::chrono::milliseconds window) override {
    if (status_ != nullptr && silence >= std::min<std::chrono::milliseconds>(kSilenceNoticeAfter, window / 2))
      status_->Notice(SilenceNotice(silence, window, status_->MoreServers()));
  }

 private:
  UpdateWindow& window_;
  RunStatus* status_;
};

// The server sent the body compressed (a Content-Encoding other than
// identity): it is not the file's own bytes, and is never stored as the file.
class ServerCompressed : public qlx::Failure {
 public:
  ServerCompressed(const std::string& url, const std::string& encoding);
  const std::string& encoding() const { return encoding_; }

 private:
  std::string encoding_;
};

// The server answered 429 or 503 with a "Retry-After" of a number of seconds:
// busy now, ready again after `wait`.
class RetryLater : public qlx::Failure {
 public:
  RetryLater(const std::string& url, int status, std::chrono::seconds wait);
  std::chrono::seconds wait() const { return wait_; }

 private:
  std::chrono::seconds wait_;
};

// Where the body of an accepted answer goes in the destination.
struct DownloadStart {
  std::uint64_t offset = 0;  // bytes of the destination kept before the body: 0, or the resumed size
  std::string validator;     // the answer's strong ETag, else its Last-Modified; "" when it has neither
};

struct DownloadOptions {
  // Bytes already in the destination: the request asks for the rest
  // ("Range: bytes=<resume_from>-"). 0 fetches the whole body. The destination
  // must hold at least that many bytes.
  std::uint64_t resume_from = 0;
  // With resume_from > 0: sent as "If-Range", so that the server sends the rest
  // only while its file is still the one this validator names (and the whole
  // file otherwise).
  std::string if_range;
  // The whole body's size when the caller knows it (a signed archive): the
  // bar's total when the answer gives none.
  std::optional<std::uint64_t> size;
  // Most bytes the destination may hold. An answer announcing more fails before
  // the destination is touched; a body that passes it fails as soon as it does,
  // and the destination is deleted.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  // Told once the answer is accepted, before its first byte is written: where
  // the body starts (resume_from when the server sends the rest, 0 when it sends
  // the whole again, which observers must count from the start).
  std::function<void(const DownloadStart&)> on_start;
  // Takes every block of the body in order once it is written to the
  // destination, by ownership (the update run hands them to the archive's
  // hash while it arrives, without a copy). Blocks are the writes of up to
  // 64 KiB, not the transfer's portions.
  std::function<void(std::vector<std::uint8_t>&&)> take_written;
  // Told the progress after every portion; may be null.
  DownloadProgress* progress = nullptr;
};

// Fetches `url` through the transfer control `inet` into `destination`, in
// portions of 1024 bytes, reporting the progress after each portion and
// pumping window messages (`runtime`) while it waits and after each portion.
//
// Every request carries "Range: bytes=<from>-" and "Accept-Encoding: identity".
// Resuming (resume_from > 0):
// - 206 with a Content-Range that starts at resume_from: the body is appended;
// - 200: the server sends the whole file, which is written from byte 0;
// - 416, a Content-Range that starts elsewhere, or (with if_range) a 206 whose
//   validator is not if_range (a server that ignores If-Range, or sends no
//   validator): the answer is dropped and the whole file is asked for once
//   more from byte 0 (one more request).
// The returned DownloadStart says which happened (as on_start did).
//
// The progress is received of total, received counting the kept bytes, so the
// bar starts at the share already on disk. The total is the kept bytes plus the
// answer's Content-Length, else `size`; with neither (a chunked answer) the
// progress is reported once, whole, when the body is whole and not before.
//
// Failures pass to the caller:
// - the request fails, makes too little progress, or the server answers with a
//   status of 400 or above: Network, before the destination is touched;
// - 429 or 503 with a "Retry-After" of delta-seconds: RetryLater, before the
//   destination is touched;
// - an answer with a Content-Encoding other than identity (a compressed body,
//   which is not the file): ServerCompressed, before the destination is touched;
// - "Content-Length" beyond the 64-bit range: Overflow, before the destination
//   is touched; an answer longer than `limit`: Verification, likewise;
// - the destination cannot be opened or written (see Runtime::OpenBinary):
//   FileNotFound, PermissionDenied, PathFileAccess or DiskFull, with what was
//   written so far left in the file;
// - a body that passes `limit`: Verification, the destination deleted;
// - the transfer breaks during the body: Network, with the whole portions
//   received so far in the file.
// Portions are gathered into 64 KiB writes; all of them reach the file before
// the call returns or raises (an end of the program inside a pump may cut off
// the last gathered block).
DownloadStart DownloadFile(qlx::HttpTransfer& inet, qlx::Runtime& runtime, const std::string& url,
                           const std::string& destination, const DownloadOptions& options = {});

// The same download kept in memory: the whole body (resume_from is not used),
// at most `options.limit` bytes, with the same requests, progress and failures
// (none of which leaves anything on disk). For the small files that are only
// read once: the manifest's signature, the keys file and its signatures.
std::string DownloadBytes(qlx::HttpTransfer& inet, qlx::Runtime& runtime, const std::string& url,
                          const DownloadOptions& options);

}  // namespace qlx::core
