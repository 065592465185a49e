// Replacing a small file so that a crash or power loss leaves either the old or
// the new content, never a mix.
#pragma once

#include <string>

namespace qlx {

// Writes `content` beside `path`, flushes it to disk and renames it over `path`.
// The new file keeps the permission bits of the one it replaces. Returns false
// (and leaves the old file as it was) when any step fails.
bool ReplaceFileAtomically(const std::string& path, const std::string& content);

}  // namespace qlx
