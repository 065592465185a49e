#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "platform/file_status_posix.h"

namespace qlx {

void ReplaceFileAtomically(const std::string& path, const std::string& content) {
  std::filesystem::path target(path);
  std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) Raise(ErrorKind::PathFileAccess, "replace " + path + ": is a folder");
    if (!S_ISREG(st.st_mode)) Raise(ErrorKind::PathFileAccess, "replace " + path + ": not a plain file");
    if (posix::IsReadOnly(st)) Raise(ErrorKind::PermissionDenied, "replace " + path + ": file is read-only");
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    posix::RaiseErrno(errno, "replace " + path);
  }

  const std::string temp = dir + "/" + AtomicTemporaryName(target.filename().string());
  // A copy left by a crash, or a link planted at the name, goes first (a link
  // is removed itself, never followed); the file is then made new.
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) posix::RaiseErrno(errno, "replace " + path);
  // The first failing step's errno is the one reported.
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    posix::RaiseErrno(err, "replace " + path);
  };
  if (::fchmod(fd, mode) != 0) fail(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) fail(EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) fail(errno);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // best effort: the rename itself has happened
    ::close(dfd);
  }
}

void ReplaceInUseFile(const std::string& replacement, const std::string& path, const std::string& aside) {
  if (::unlink(aside.c_str()) != 0 && errno != ENOENT) posix::RaiseErrno(errno, "remove " + aside);
  // A second name first: the old program stays whole at `path` until the
  // rename below replaces it in one step.
  if (::link(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) posix::RaiseErrno(errno, "keep " + path);
  if (::rename(replacement.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(aside.c_str());
    posix::RaiseErrno(err, "replace " + path);
  }
  const std::string dir = std::filesystem::path(path).parent_path().string();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // best effort: the rename itself has happened
    ::close(dfd);
  }
}

void RunnableLike(const std::string& path, const std::string& like) {
  struct stat model {};
  struct stat st {};
  if (::stat(like.c_str(), &model) != 0 || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  ::chmod(path.c_str(), (st.st_mode & 07777) | (model.st_mode & 0111));
}

}  // namespace qlx
