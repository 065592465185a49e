/*
 * Shared POSIX helpers: a write-bit test for read-only files and a translation of errno into the
 * launcher's failure kinds.
 */
#include "platform/file_status_posix.h"

#include <cerrno>
#include <cstring>

#include "platform/failure.h"

namespace qlx::posix {

bool IsReadOnly(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

void RaiseErrno(int err, const std::string& what) {
  // Each case ends in the noreturn Raise, so no case falls through to the next.
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      Raise(ErrorKind::FileNotFound, what + ": " + std::strerror(err));
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      Raise(ErrorKind::PermissionDenied, what + ": " + std::strerror(err));
    case ENOSPC:
    case EDQUOT:
      Raise(ErrorKind::DiskFull, what + ": " + std::strerror(err));
    default:
      Raise(ErrorKind::PathFileAccess, what + ": " + std::strerror(err));
  }
}

}  // namespace qlx::posix
