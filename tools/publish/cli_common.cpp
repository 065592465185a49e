#include "tools/publish/cli_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/failure.h"
#include "platform/file_read.h"

namespace qlx::publish {

std::string ReadPassphraseFile(const std::string& path) {
  std::string text = ReadWholeFile(path);
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) Raise(ErrorKind::InvalidProcedureCall, path + ": the first line (the passphrase) is empty");
  return text;
}

void WriteNewFile(const std::string& path, const std::string& content, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) Raise(ErrorKind::PathFileAccess, path + ": " + std::strerror(errno));
  // The umask may have narrowed the bits; never widen them beyond `mode`.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  std::size_t done = 0;
  while (ok && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false; else done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    Raise(ErrorKind::PathFileAccess, path + ": write failed");
  }
}

}  // namespace qlx::publish
