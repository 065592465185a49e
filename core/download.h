// The download: one HTTP GET of an address into one local file, with the
// percentage of the transfer shown in the window's ProgressBar1.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace qlx::core {

// Fetches `url` through main_window's transfer control (one GET, with the single
// added header "Range: bytes=0-") into `destination`, in portions of 1024
// bytes, showing the percentage after each portion and pumping window messages
// while it waits and after each portion.
//
// Failures pass to the caller:
// - the request fails or the server answers with a status of 400 or above:
//   Network, before the destination is touched (nothing is written);
// - "Content-Length" beyond the 64-bit range: Overflow, before the destination
//   is touched;
// - the destination cannot be opened (a folder, read-only, missing folder);
// - "Content-Length" absent or 0: the first percentage fails (DivisionByZero;
//   Overflow for 0 of 0) with the first portion written;
// - the transfer breaks during the body: Network, with the whole portions
//   received so far in the file.
// The destination is truncated when it is opened, so it never keeps an older
// file's tail. Portions are gathered into 64 KiB writes; all of them reach the
// file before the call returns or raises (an end of the program inside a pump
// may cut off the last gathered block). Requires main_window.
// `observe`, when given, sees every portion in order as it is written to the
// destination (the update run hashes an archive this way while it arrives).
void DownloadFile(const std::string& url, const std::string& destination,
                  const std::function<void(std::span<const std::uint8_t>)>& observe = {});

// Shows `percent` (a number by the strict rule, rounded to a signed 32-bit
// integer) as the Value of main_window's ProgressBar1.
void SetDownloadPercent(const std::string& percent);

}  // namespace qlx::core
