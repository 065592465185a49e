#include "core/download.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/content_range.h"
#include "platform/failure.h"
#include "platform/http_contract.h"
#include "platform/numbers.h"
#include "platform/paths.h"

namespace qlx::core {

namespace {

constexpr std::size_t kPortion = 1024;

// The validator that If-Range may carry: a strong ETag, else Last-Modified.
std::string Validator(qlx::HttpTransfer& inet) {
  const std::string etag = inet.GetHeader("ETag");
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return inet.GetHeader("Last-Modified");
}

// Starts a GET of `url` from byte `from` and waits, pumping, for its answer.
// The file's own bytes are asked for: byte offsets and sizes are those of the
// file on the server.
void Request(qlx::HttpTransfer& inet, qlx::Runtime& runtime, const std::string& url, std::uint64_t from,
             const std::string& if_range) {
  std::string headers = "Accept-Encoding: identity\r\nRange: bytes=" + std::to_string(from) + "-\r\n";
  if (from > 0 && !if_range.empty()) headers += "If-Range: " + if_range + "\r\n";
  inet.SetURL(url);
  inet.Execute("GET", headers);
  // StillExecuting sleeps on the socket between answers: this loop does not spin.
  while (inet.StillExecuting()) runtime.PumpMessages();
}

// Gathers the portions into larger writes: one write call per 1024-byte
// portion costs the kernel more than the whole transfer. Whatever is gathered
// reaches the file before DownloadFile returns or raises; only an end of the
// program inside a message pump (the player closing the window) can cut off the
// last gathered bytes, and a cut-off download is started again from byte 0.
//
// Each written block goes on to `take_written` by ownership (when given), so a
// reader of the body (the archive's hash) costs no copy.
class GatheredFile {
 public:
  GatheredFile(std::unique_ptr<qlx::BinaryFile> file, std::function<void(std::vector<std::uint8_t>&&)> take_written)
      : file_(std::move(file)), take_written_(std::move(take_written)) {
    pending_.reserve(kGather);
  }
  ~GatheredFile() {
    try {
      Flush();
    } catch (...) {
      // Only reached while unwinding from the failure that ended the download.
    }
  }
  void Write(std::span<const std::uint8_t> bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (pending_.size() >= kGather) Flush();
  }
  void Close() {
    Flush();
    file_->Close();
  }
  // Drops what is gathered and closes the file (its bytes are of no use).
  void Abandon() noexcept {
    pending_.clear();
    try {
      file_->Close();
    } catch (const qlx::Failure&) {
    }
  }

 private:
  static constexpr std::size_t kGather = 64 * 1024;
  void Flush() {
    if (pending_.empty()) return;
    std::vector<std::uint8_t> bytes;
    bytes.swap(pending_);
    pending_.reserve(kGather);
    file_->Write(bytes);
    if (take_written_) take_written_(std::move(bytes));
  }
  std::unique_ptr<qlx::BinaryFile> file_;
  std::function<void(std::vector<std::uint8_t>&&)> take_written_;
  std::vector<std::uint8_t> pending_;
};

}  // namespace

ServerCompressed::ServerCompressed(const std::string& url, const std::string& encoding)
    : qlx::Failure(qlx::ErrorKind::Network, "the server sent " + url + " compressed (Content-Encoding: " + encoding + ")"),
      encoding_(encoding) {}

RetryLater::RetryLater(const std::string& url, int status, std::chrono::seconds wait)
    : qlx::Failure(qlx::ErrorKind::Network, url + " answered " + std::to_string(status) + ": again after " +
                                                std::to_string(wait.count()) + " s"),
      wait_(wait) {}

void RunStatus::Show(const std::string& text) {
  text_ = text;
  notice_.clear();
  window_.ShowStatus(text);
}

void RunStatus::Notice(const std::string& text) {
  if (text == notice_) return;
  notice_ = text;
  window_.ShowStatus(text);
}

void RunStatus::Clear() {
  if (notice_.empty()) return;
  notice_.clear();
  window_.ShowStatus(text_);
}

std::string SilenceNotice(std::chrono::milliseconds silence, std::chrono::milliseconds window, bool more_servers) {
  const auto left = std::chrono::ceil<std::chrono::seconds>(window - silence);
  const std::string seconds = std::to_string(std::max<long long>(1, left.count()));
  if (more_servers) return "O servidor parou de enviar dados. Outro servidor será tentado em " + seconds + " s...";
  return "O servidor parou de enviar dados. Aguardando mais " + seconds + " s...";
}

std::int32_t DownloadPercent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 100;
  const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  return qlx::NarrowI32(percent);
}

namespace {

// A body kept in memory: the bytes are appended to `bytes`.
class MemoryFile final : public qlx::BinaryFile {
 public:
  explicit MemoryFile(std::string& bytes) : bytes_(bytes) {}
  void Write(std::span<const std::uint8_t> bytes) override { bytes_.append(bytes.begin(), bytes.end()); }
  void Close() override {}

 private:
  std::string& bytes_;
};

// The download into what `open` gives (keeping the bytes it is told to keep);
// `discard` removes what a body that passed the limit left there.
DownloadStart DownloadInto(qlx::HttpTransfer& inet, qlx::Runtime& runtime, const std::string& url,
                           const DownloadOptions& options,
                           const std::function<std::unique_ptr<qlx::BinaryFile>(qlx::KeepBytes)>& open,
                           const std::function<void()>& discard) {
  runtime.PumpMessages();
  // The progress sink hears of a silent server while the transfer waits on it.
  struct SilenceWatch {
    qlx::HttpTransfer& inet;
    ~SilenceWatch() { inet.WatchSilence({}); }
  } watch{inet};
  if (options.progress != nullptr)
    inet.WatchSilence([sink = options.progress](std::chrono::milliseconds silence, std::chrono::milliseconds window) {
      sink->Silent(silence, window);
    });

  DownloadStart start{options.resume_from, {}};
  std::optional<std::uint64_t> total;
  for (;;) {
    Request(inet, runtime, url, start.offset, options.if_range);
    const int status = inet.StatusCode();
    if (start.offset > 0 && status == 416) {  // nothing to send from there: start over
      start.offset = 0;
      continue;
    }
    if (status == 429 || status == 503) {
      const std::string header = inet.GetHeader("Retry-After");
      const std::optional<std::uint64_t> seconds =
          qlx::ParseCount(qlx::http::Trim(header), std::numeric_limits<std::uint64_t>::max());
      if (seconds)
        throw RetryLater(url, status, std::chrono::seconds(std::min<std::uint64_t>(*seconds, 24 * 3600)));
    }
    // A request without a usable response (no connection, time-out, an error
    // status) ends here, before the destination is touched.
    inet.CheckResponse();
    // A compressed body is not the file (a server told to compress whatever
    // it sends does so even when asked for the file's own bytes).
    const std::string encoding{qlx::http::Trim(inet.GetHeader("Content-Encoding"))};
    if (!encoding.empty() && !qlx::NamesEqual(encoding, "identity")) throw ServerCompressed(url, encoding);
    const std::string length_text = inet.GetHeader("Content-Length");
    std::optional<std::uint64_t> length;
    if (!length_text.empty()) {
      // The transfer control has refused a length that is not digits
      // (http::ContentLengthFault): what is left is a count too large.
      length = qlx::ParseCount(length_text);
      if (!length) qlx::Raise(qlx::ErrorKind::Overflow, "a Content-Length beyond 2^63 - 1: \"" + length_text + "\"");
    }
    if (status == 206) {
      const auto range = ParseContentRange(inet.GetHeader("Content-Range"));
      if (range && range->complete && range->last + 1 != *range->complete)
        qlx::Raise(qlx::ErrorKind::Network, "the server sent a part that stops short of the end of " + url);
      if (!range || range->first != start.offset) {
        // Not the part that was asked for. From 0 there is no other to ask for.
        if (start.offset == 0) qlx::Raise(qlx::ErrorKind::Network, "the server sent another part of " + url);
        start.offset = 0;
        continue;
      }
      // A part of another file: the server answered the range without
      // honouring If-Range (some do), and its validator is not the one kept.
      if (start.offset > 0 && !options.if_range.empty() && Validator(inet) != options.if_range) {
        start.offset = 0;
        continue;
      }
      if (range->complete) total = *range->complete;
      else if (length) total = start.offset + *length;
      else total = options.size;
    } else {
      start.offset = 0;  // the whole body (a server that ignores ranges sends 200)
      total = length ? length : options.size;
    }
    break;
  }
  // An answer that announces more than the file may hold is refused whole.
  if (total && *total > options.limit)
    qlx::Raise(qlx::ErrorKind::Verification, "the server announces " + std::to_string(*total) + " bytes where at most " +
                                                 std::to_string(options.limit) + " are expected (" + url + ")");
  start.validator = Validator(inet);
  if (options.on_start) options.on_start(start);
  runtime.PumpMessages();

  GatheredFile file(open(qlx::KeepBytes{start.offset}), options.take_written);
  auto progress = [&](std::uint64_t received, std::uint64_t of) {
    if (options.progress) options.progress->Progress(received, of);
  };
  std::uint64_t received = start.offset;
  if (start.offset > 0 && total) progress(received, *total);
  for (;;) {
    const std::vector<std::uint8_t> chunk = inet.GetChunk(kPortion);
    if (chunk.size() > options.limit - received) {
      file.Abandon();
      discard();
      qlx::Raise(qlx::ErrorKind::Verification, "the body of " + url + " passes " + std::to_string(options.limit) + " bytes");
    }
    file.Write(chunk);
    received += chunk.size();
    if (total) progress(received, *total);
    runtime.PumpMessages();
    if (chunk.size() < 2) break;
  }
  file.Close();
  if (!total) progress(received, received);
  return start;
}

}  // namespace

DownloadStart DownloadFile(qlx::HttpTransfer& inet, qlx::Runtime& runtime, const std::string& url,
                           const std::string& destination, const DownloadOptions& options) {
  return DownloadInto(
      inet, runtime, url, options, [&](qlx::KeepBytes keep) { return runtime.OpenBinary(destination, keep); },
      [&] {
        try {
          runtime.DeleteFile(destination);
        } catch (const qlx::Failure&) {
          // What cannot be deleted now goes with the next download of the name.
        }
      });
}

std::string DownloadBytes(qlx::HttpTransfer& inet, qlx::Runtime& runtime, const std::string& url,
                          const DownloadOptions& options) {
  DownloadOptions whole = options;
  whole.resume_from = 0;
  std::string bytes;
  DownloadInto(
      inet, runtime, url, whole, [&](qlx::KeepBytes) { return std::make_unique<MemoryFile>(bytes); },
      [&] { bytes.clear(); });
  return bytes;
}

}  // namespace qlx::core
