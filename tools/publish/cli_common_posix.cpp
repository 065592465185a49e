/*
 * Creates new files exclusively with fixed permission bits, reads passphrases without echo through
 * OpenSSL, and wipes secret bytes, for POSIX systems.
 */
#include "tools/publish/cli_common.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/failure.h"

namespace qlx::publish {

void WriteNewFile(const std::string& path, const std::string& content, unsigned mode) {
  // O_EXCL makes open fail when the path exists, so a key file is never overwritten.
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
  // Each step still runs after an earlier one failed, and any failure stays in ok.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    Raise(ErrorKind::PathFileAccess, path + ": write failed");
  }
}

std::string AskPassphrase(const std::string& prompt, bool confirm) {
  std::vector<char> buf(1024);
  if (EVP_read_pw_string(buf.data(), static_cast<int>(buf.size()), prompt.c_str(), confirm ? 1 : 0) != 0)
    Raise(ErrorKind::InvalidProcedureCall, "no passphrase given (or the two entries differ)");
  std::string pass(buf.data());
  // The buffer is wiped once copied; the returned copy is the caller's to Cleanse.
  OPENSSL_cleanse(buf.data(), buf.size());
  return pass;
}

void Cleanse(std::string& secret) { OPENSSL_cleanse(secret.data(), secret.size()); }

}  // namespace qlx::publish
