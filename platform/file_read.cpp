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
  if (status.type() == std::filesystem::file_type::not_found) Raise(ErrorKind::FileNotFound, path);
  if (ec) Raise(ErrorKind::PathFileAccess, path + ": " + ec.message());
  if (!std::filesystem::is_regular_file(status)) Raise(ErrorKind::PathFileAccess, path + ": not a plain file");
  std::ifstream in(native, std::ios::binary);
  if (!in) Raise(ErrorKind::PathFileAccess, path + ": cannot be opened for reading");
  return in;
}

// Reads up to `limit` bytes in pieces of at most `block_size` (full pieces
// until the end of the file or the limit).
void ReadPieces(const std::string& path, std::size_t block_size, std::size_t limit,
                const std::function<void(std::span<const std::uint8_t>)>& take) {
  if (block_size == 0) Raise(ErrorKind::InvalidProcedureCall, "a block of 0 bytes");
  std::ifstream in = OpenForReading(path);
  std::vector<char> block(block_size);
  std::size_t total = 0;
  while (total < limit) {
    const std::size_t want = std::min(block_size, limit - total);
    in.read(block.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) Raise(ErrorKind::PathFileAccess, path + ": read error");
    if (got > 0) take(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(block.data()), got));
    total += got;
    if (got < want) break;  // the end of the file
  }
}

}  // namespace

std::string ReadWholeFile(const std::string& path, std::size_t limit) {
  std::string out;
  ReadPieces(path, 64 * 1024, limit,
             [&](std::span<const std::uint8_t> bytes) { out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size()); });
  return out;
}

void ReadFileInBlocks(const std::string& path, std::size_t block_size,
                      const std::function<void(std::span<const std::uint8_t>)>& take) {
  ReadPieces(path, block_size, std::numeric_limits<std::size_t>::max(), take);
}

}  // namespace qlx
