// Replacing a small file so that a crash or power loss leaves either the old or
// the new content, never a mix. One header; the implementation is chosen by
// file name (atomic_file_posix.cpp here, atomic_file_win.cpp on Windows).
#pragma once

#include <string>

namespace qlx {

// Writes `content` beside `path` under a fixed temporary name (AtomicTemporaryName), flushes it to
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

// The fixed temporary name beside the file `name` (a file name, no folder)
// under which ReplaceFileAtomically writes its new content: ".<name>.new". A
// copy left there by a crash, or a link planted there, is replaced by a new
// file of the writer's own: never written through, what a link points at
// keeps its bytes (on Windows opened as the download's names are: no reparse
// point, the handle's final path checked; the file renamed by its handle).
std::string AtomicTemporaryName(const std::string& name);

// Puts the whole file `replacement` (in the same folder) at `path`, where the
// running program or the loaded RAR library may stand, keeping the file that
// was at `path` under `aside` (a file left there before is removed first).
// The file at `path` is renamed, never written over or deleted: Windows lets
// a running program or a loaded library be renamed and nothing more.
// - POSIX: `aside` becomes a second name of the old file, then `replacement`
//   is renamed over `path`: at every moment `path` names a whole file.
// - Windows: the old file is renamed to `aside`, then `replacement` to `path`;
//   between the two renames `path` names nothing. When the second rename
//   fails, the old file is renamed back.
// A missing `path` is no fault: `replacement` is renamed to it. Raises
// PermissionDenied or PathFileAccess, leaving `path` as it was (`replacement`
// stays for the caller to remove).
void ReplaceInUseFile(const std::string& replacement, const std::string& path, const std::string& aside);

// Lets `path` be run as `like` can (POSIX: `like`'s execute bits are added to
// `path`'s; an archive's entry may carry none). Nothing on Windows, where a
// program's name says what it is. Raises nothing: a program that cannot be
// started shows when it is.
void RunnableLike(const std::string& path, const std::string& like);

}  // namespace qlx
