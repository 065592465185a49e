// Replacing a small file so that a crash or power loss leaves either the old or
// the new content, never a mix. One header; the implementation is chosen by
// file name (atomic_file_posix.cpp here, atomic_file_win.cpp on Windows).
#pragma once

#include <string>

namespace qlx {

// Writes `content` beside `path` under a fixed temporary name, flushes it to
// disk and renames it over `path` (creating `path` when it does not exist). The
// new file keeps the permission bits of the one it replaces.
//
// Raises a qlx::Failure, leaving the old file as it was and no temporary file
// behind, when any step fails:
// - PermissionDenied: `path` is read-only (as on the players' platform, where a
//   read-only file cannot be replaced), or the folder refuses the write;
// - FileNotFound: the folder does not exist;
// - PathFileAccess: `path` is a folder or not a plain file, or writing,
//   flushing or renaming failed (a full disk, an I/O error).
void ReplaceFileAtomically(const std::string& path, const std::string& content);

}  // namespace qlx
