// The download: one HTTP GET of an address into one local file, with the
// percentage of the transfer shown in the window's ProgressBar1.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>

namespace qlx::core {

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
  // Sees every portion in order as it is written to the destination (the update
  // run hashes an archive this way while it arrives).
  std::function<void(std::span<const std::uint8_t>)> observe;
};

// Fetches `url` through main_window's transfer control into `destination`, in
// portions of 1024 bytes, showing the percentage after each portion and pumping
// window messages while it waits and after each portion.
//
// Every request carries "Range: bytes=<from>-". Resuming (resume_from > 0):
// - 206 with a Content-Range that starts at resume_from: the body is appended;
// - 200: the server sends the whole file, which is written from byte 0;
// - 416, or a Content-Range that starts elsewhere: the answer is dropped and the
//   whole file is asked for once more from byte 0 (one more request).
// The returned DownloadStart says which happened (as on_start did).
//
// The percentage is received ÷ total, received counting the kept bytes, so the
// bar starts at the share already on disk. The total is the kept bytes plus the
// answer's Content-Length, else `size`; with neither (a chunked answer) the bar
// is set to 100 once the body is whole and not before.
//
// Failures pass to the caller:
// - the request fails, makes too little progress, or the server answers with a
//   status of 400 or above: Network, before the destination is touched;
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
// the last gathered block). Requires main_window.
DownloadStart DownloadFile(const std::string& url, const std::string& destination,
                           const DownloadOptions& options = {});

// Shows `percent` (a number by the strict rule, rounded to a signed 32-bit
// integer) as the Value of main_window's ProgressBar1.
void SetDownloadPercent(const std::string& percent);

}  // namespace qlx::core
