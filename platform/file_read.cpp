/*
 * Opens a path as a plain binary file after checking its status, then reads it forward in
 * fixed-size pieces handed to a callback. The whole-file, block and range readers all run on the
 * one piece loop, differing only in start offset, piece size and byte limit; only ReadFileRange
 * treats a short read as a failure.
 */
#include "platform/file_read.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/failure.h"
#include "platform/paths.h"

namespace qlx {

namespace {

// Opens a plain file for reading, or raises.
std::ifstream OpenForReading(const std::string& path) {
  const std::filesystem::path native = NativePath(path);
  std::error_code ec;
  const auto status = std::filesystem::status(native, ec);
  // The type is checked before ec so that a path that does not exist raises FileNotFound rather
  // than the general PathFileAccess.
  if (status.type() == std::filesystem::file_type::not_found) Raise(ErrorKind::FileNotFound, path);
  if (ec) Raise(ErrorKind::PathFileAccess, path + ": " + ec.message());
  if (!std::filesystem::is_regular_file(status)) Raise(ErrorKind::PathFileAccess, path + ": not a plain file");
  std::ifstream in(native, std::ios::binary);
  if (!in) Raise(ErrorKind::PathFileAccess, path + ": cannot be opened for reading");
  return in;
}

// Reads up to `limit` bytes from offset `from` in pieces of at most
// `block_size` (full pieces until the end of the file or the limit). Returns
// how many it read.
std::uint64_t ReadPieces(const std::string& path, std::uint64_t from, std::size_t block_size, std::uint64_t limit,
                         const std::function<void(std::span<const std::uint8_t>)>& take) {
  if (block_size == 0) Raise(ErrorKind::InvalidProcedureCall, "a block of 0 bytes");
  std::ifstream in = OpenForReading(path);
  if (from > 0 && !in.seekg(static_cast<std::streamoff>(from)))
    Raise(ErrorKind::PathFileAccess, path + ": cannot read from byte " + std::to_string(from));
  // The buffer is the smaller of piece and limit, so ReadWholeFile with a limit of 10 allocates 10
  // bytes, not 64 KiB.
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(block_size, limit)));
  std::uint64_t total = 0;
  while (total < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, limit - total));
    in.read(block.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) Raise(ErrorKind::PathFileAccess, path + ": read error");
    // An empty read at the end makes no call, which keeps every piece non-empty.
    if (got > 0) take(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(block.data()), got));
    total += got;
    // A read shorter than asked is taken as the end of the file: a 100 KiB file read in 64 KiB
    // pieces gives 64 then 36 KiB and stops.
    if (got < want) break;  // the end of the file
  }
  return total;
}

}  // namespace

std::string ReadWholeFile(const std::string& path, std::size_t limit) {
  std::string out;
  ReadPieces(path, 0, 64 * 1024, limit,
             [&](std::span<const std::uint8_t> bytes) { out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size()); });
  return out;
}

void ReadFileInBlocks(const std::string& path, std::size_t block_size,
                      const std::function<void(std::span<const std::uint8_t>)>& take) {
  ReadPieces(path, 0, block_size, std::numeric_limits<std::uint64_t>::max(), take);
}

void ReadFileRange(const std::string& path, std::uint64_t from, std::uint64_t to, std::size_t block_size,
                   const std::function<void(std::span<const std::uint8_t>)>& take) {
  if (to < from) Raise(ErrorKind::InvalidProcedureCall, "a range that ends before it starts");
  // With from 10 and to 110 the limit is 100; a 60-byte file yields 50 bytes to take, then raises
  // that it ends at byte 60.
  const std::uint64_t got = ReadPieces(path, from, block_size, to - from, take);
  if (got < to - from)
    Raise(ErrorKind::PathFileAccess, path + ": ends at byte " + std::to_string(from + got) + ", before byte " +
                                         std::to_string(to));
}

}  // namespace qlx
