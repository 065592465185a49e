// What the POSIX implementations of the seams share: one read-only rule and
// one mapping of errno to the error model. Included by *_posix.cpp files only.
#pragma once

#include <sys/stat.h>

#include <string>

namespace qlx::posix {

// A file without any write permission bit counts as read-only: the players'
// platform refuses to delete, open for writing or replace a file whose
// read-only attribute is set, and the launcher behaves the same here.
bool IsReadOnly(const struct stat& st);

// Raises the Failure for errno value `err`: FileNotFound for a missing file or
// folder, PermissionDenied for a refused access, DiskFull for a full disk or
// quota, PathFileAccess otherwise. The
// detail is `what` followed by the system's text.
[[noreturn]] void RaiseErrno(int err, const std::string& what);

}  // namespace qlx::posix
