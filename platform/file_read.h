// Reading a file's bytes: whole, or in blocks for a file too large to hold.
// The one reader of the launcher and its tools. Written over std::filesystem
// and std::ifstream with NativePath, so the same file serves every platform.
//
// Both raise a qlx::Failure:
// - FileNotFound: nothing exists at `path` (or its folder is missing);
// - PathFileAccess: a folder or anything but a plain file, a file that cannot
//   be opened for reading, or a read error.
// The path is not matched without regard to case: callers that need it pass
// ResolveCase(path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>

namespace qlx {

// The file's bytes, at most `limit` of them: a longer file comes back `limit`
// bytes long (enough to tell that it is too long, without reading it all).
std::string ReadWholeFile(const std::string& path, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Hands the file's bytes to `take` in order, in pieces of `block_size` bytes;
// only the last piece may be shorter, and no piece is empty (an empty file
// makes no call). A failure raised by `take` passes through.
void ReadFileInBlocks(const std::string& path, std::size_t block_size,
                      const std::function<void(std::span<const std::uint8_t>)>& take);

// Hands bytes [from, to) of the file to `take` in order, in pieces of
// `block_size` bytes (the last may be shorter; none is empty, so an empty
// range makes no call). Also raises PathFileAccess when the file ends before
// `to` (after handing over what it has), and InvalidProcedureCall when `to`
// is below `from`.
void ReadFileRange(const std::string& path, std::uint64_t from, std::uint64_t to, std::size_t block_size,
                   const std::function<void(std::span<const std::uint8_t>)>& take);

}  // namespace qlx
