#include "download.h"

#include <cstdint>

#include "failure.h"
#include "mod_main.h"
#include "numbers.h"
#include "runtime.h"

namespace modMain {

namespace {

constexpr std::size_t kPortion = 1024;

qlx::LauncherWindow& Window() {
  if (frmMain == nullptr) qlx::Raise(qlx::ErrorKind::InvalidProcedureCall, "the main window does not exist");
  return *frmMain;
}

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

}  // namespace

void DownloadFile(const std::string& url, const std::string& destination) {
  qlx::Runtime& runtime = qlx::Services();
  runtime.PumpMessages();
  qlx::HttpTransfer& inet = Window().CorvelUpdater();
  inet.SetURL(url);
  inet.Execute("GET", "Range: bytes=0-\r\n");
  // StillExecuting sleeps on the socket between answers: this loop does not spin.
  while (inet.StillExecuting()) runtime.PumpMessages();
  // A request without a usable response (no connection, time-out, an error
  // status) ends here, before the destination is touched.
  inet.CheckResponse();
  const std::int64_t total = qlx::NarrowI64(qlx::LeadingNumber(inet.GetHeader("Content-Length")));
  runtime.PumpMessages();

  auto file = runtime.OpenBinary(destination, /*truncate=*/true);
  std::int64_t received = 0;
  for (;;) {
    const std::vector<std::uint8_t> chunk = inet.GetChunk(kPortion);
    file->Write(chunk);
    received += static_cast<std::int64_t>(chunk.size());  // bounded by the body; no 64-bit body exists
    SetDownloadPercent(Percentage(received, total));
    runtime.PumpMessages();
    if (chunk.size() < 2) break;
  }
  file->Close();
}

void SetDownloadPercent(const std::string& percent) {
  const std::int32_t value = qlx::NarrowI32(qlx::StrictNumber(percent));
  Window().SetProgressBar1Value(value);
}

}  // namespace modMain
