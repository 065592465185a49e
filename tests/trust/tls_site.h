// nginx on 127.0.0.1 serving a folder over TLS with certificates made for the
// test, for tests of https:// update addresses. One header; the file is chosen
// by name: tls_site_posix.cpp starts nginx itself, tls_site_win.cpp (a Windows
// program under Wine cannot start the Linux nginx) takes the site that
// tests/trust/tls_site_run.sh set up around the program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qlx::test {

// Two TLS ports serving the same folder: `good_port` with a certificate for
// 127.0.0.1, `wrong_name_port` with one for another host; both issued by a
// test authority whose certificate is `ca_file()`. On POSIX the server is this
// process's child, dies with it, and is stopped by its id.
class TlsSite {
 public:
  // The site's files go into `dir` (POSIX; on Windows they are the script's).
  explicit TlsSite(const TempDir& dir) : dir_(dir), folder_(dir.path()) {}
  ~TlsSite();
  TlsSite(const TlsSite&) = delete;
  TlsSite& operator=(const TlsSite&) = delete;

  // Empty on success, else why the site could not be set up.
  std::string Start();

  std::string ca_file() const { return folder_ + "/ca.pem"; }
  // The folder served as /updateqlx/.
  std::string www() const { return folder_ + "/www/updateqlx"; }
  // nginx's logs: every connection and handshake, and every request served.
  std::string error_log() const { return folder_ + "/error.log"; }
  std::string access_log() const { return folder_ + "/access.log"; }
  std::uint16_t good_port = 0;
  std::uint16_t wrong_name_port = 0;
  // Paths the good port answers with "302 Found" and the given Location
  // instead of a file; set before Start (POSIX only).
  std::vector<std::pair<std::string, std::string>> redirects;

 private:
  void WriteConfig();
  const TempDir& dir_;
  std::string folder_;
  pid_t pid_ = -1;
};

}  // namespace qlx::test
