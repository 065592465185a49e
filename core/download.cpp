#include "core/download.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/failure.h"
#include "core/launcher.h"
#include "core/numbers.h"
#include "platform/runtime.h"

namespace qlx::core {

namespace {

constexpr std::size_t kPortion = 1024;

// received ÷ total × 100 in double precision, rounded with halves to even, as
// decimal text.
std::string Percentage(std::int64_t received, std::int64_t total) {
  if (total == 0) {
    if (received == 0) qlx::Raise(qlx::ErrorKind::Overflow, "invalid operation: 0 / 0 in the download percentage");
    qlx::Raise(qlx::ErrorKind::DivisionByZero, "the download has no length");
  }
  const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  return std::to_string(qlx::NarrowI64(percent));
}

// Gathers the portions into larger writes: one write call per 1024-byte
// portion costs the kernel more than the whole transfer. Whatever is gathered
// reaches the file before DownloadFile returns or raises; only an end of the
// program inside a message pump (the player closing the window) can cut off the
// last gathered bytes, and a cut-off download is started again from byte 0.
class GatheredFile {
 public:
  explicit GatheredFile(std::unique_ptr<qlx::BinaryFile> file) : file_(std::move(file)) { pending_.reserve(kGather); }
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

 private:
  static constexpr std::size_t kGather = 64 * 1024;
  void Flush() {
    if (pending_.empty()) return;
    std::vector<std::uint8_t> bytes;
    bytes.swap(pending_);
    pending_.reserve(kGather);
    file_->Write(bytes);
  }
  std::unique_ptr<qlx::BinaryFile> file_;
  std::vector<std::uint8_t> pending_;
};

}  // namespace

void DownloadFile(const std::string& url, const std::string& destination,
                  const std::function<void(std::span<const std::uint8_t>)>& observe) {
  qlx::Runtime& runtime = qlx::Services();
  runtime.PumpMessages();
  qlx::HttpTransfer& inet = CorvelUpdater();
  inet.SetURL(url);
  inet.Execute("GET", "Range: bytes=0-\r\n");
  // StillExecuting sleeps on the socket between answers: this loop does not spin.
  while (inet.StillExecuting()) runtime.PumpMessages();
  // A request without a usable response (no connection, time-out, an error
  // status) ends here, before the destination is touched.
  inet.CheckResponse();
  const std::int64_t total = qlx::NarrowI64(qlx::LeadingNumber(inet.GetHeader("Content-Length")));
  runtime.PumpMessages();

  GatheredFile file(runtime.OpenBinary(destination, /*truncate=*/true));
  std::int64_t received = 0;
  for (;;) {
    const std::vector<std::uint8_t> chunk = inet.GetChunk(kPortion);
    file.Write(chunk);
    if (observe) observe(chunk);
    received += static_cast<std::int64_t>(chunk.size());  // bounded by the body; no 64-bit body exists
    SetDownloadPercent(Percentage(received, total));
    runtime.PumpMessages();
    if (chunk.size() < 2) break;
  }
  file.Close();
}

void SetDownloadPercent(const std::string& percent) {
  const std::int32_t value = qlx::NarrowI32(qlx::StrictNumber(percent));
  Window().SetProgressBar1Value(value);
}

}  // namespace qlx::core
