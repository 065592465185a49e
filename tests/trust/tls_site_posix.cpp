/*
 * Runs nginx as a child process that serves a folder over TLS on two loopback ports. Start checks
 * that nginx and openssl exist, makes a test authority and two P-256 certificates it signs, then
 * picks ports, writes the config and starts nginx, trying up to three times until both ports
 * accept connections. WriteConfig reads the ports and `redirects`, so redirects must be set before
 * Start. The destructor stops and reaps the child.
 */
#include "tests/trust/tls_site.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace qlx::test {

namespace {

using namespace std::chrono_literals;

// Binding to port 0 makes the kernel choose a free port, read back by getsockname; the socket is
// closed before nginx binds, so the port can be taken in between, and Start then tries again.
std::uint16_t FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// True only when a TCP connect succeeds, i.e. nginx is already listening on that port.
bool Accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// pid_ is above 0 only while a started server is running; waitpid reaps it after SIGTERM.
TlsSite::~TlsSite() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string TlsSite::Start() {
  if (std::system("command -v nginx >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0)
    return "nginx or openssl missing";
  const std::string d = dir_.path();
  test::WriteFile(d + "/ip.ext", "subjectAltName=IP:127.0.0.1\n");
  test::WriteFile(d + "/other.ext", "subjectAltName=DNS:other.example\n");
  const std::string make =
      "cd '" + d + "' && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
      "-days 2 -subj /CN=QLX-Test-CA && "
      "for n in ip other; do "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $n.key -out $n.csr -subj /CN=$n && "
      "openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $n.ext -out $n.pem "
      "|| exit 1; done";
  // The openssl output goes to certs.log so the returned error can include it.
  if (std::system(("(" + make + ") >'" + d + "/certs.log' 2>&1").c_str()) != 0)
    return "cannot make certificates: " + test::ReadFile(d + "/certs.log");
  std::filesystem::create_directories(d + "/www/updateqlx");
  std::filesystem::create_directories(d + "/tmp");
  for (int attempt = 0; attempt < 3; ++attempt) {
    good_port = FreeLoopbackPort();
    wrong_name_port = FreeLoopbackPort();
    // Two calls can return the same free port; that attempt is skipped.
    if (good_port == wrong_name_port) continue;
    WriteConfig();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execlp("nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), "-e",
               (d + "/error.log").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool exited = false;
    // Up to 250 polls 20 ms apart, about five seconds; the loop stops early when nginx exits, for
    // example because a port was taken.
    for (int i = 0; i < 250 && !exited; ++i) {
      if (Accepts(good_port) && Accepts(wrong_name_port)) return "";
      exited = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!exited) std::this_thread::sleep_for(20ms);
    }
    if (!exited) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  return "nginx did not start: " + (test::Exists(d + "/error.log") ? test::ReadFile(d + "/error.log") : "");
}

void TlsSite::WriteConfig() {
  const std::string d = dir_.path();
  std::string moved;
  // Each redirect becomes an exact-match location returning 302, and the same text goes into both
  // server blocks.
  for (const auto& [path, location] : redirects) moved += "location = " + path + " { return 302 " + location + "; } ";
  auto server = [&](std::uint16_t port, const std::string& cert) {
    return "server { listen 127.0.0.1:" + std::to_string(port) + " ssl; ssl_certificate " + d + "/" + cert +
           ".pem; ssl_certificate_key " + d + "/" + cert + ".key; root " + d + "/www; " + moved + "}\n";
  };
  // "daemon off" and "master_process off" keep nginx in the forked process, so pid_ is the server
  // itself; every pid, log and temp path lies under the folder, so nginx writes nothing outside
  // it.
  test::WriteFile(d + "/nginx.conf",
                  "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\n"
                  "error_log " + d + "/error.log info;\nevents { worker_connections 32; }\nhttp {\n"
                  "access_log " + d + "/access.log;\nclient_body_temp_path " + d + "/tmp/body;\nproxy_temp_path " + d +
                  "/tmp/proxy;\nfastcgi_temp_path " + d + "/tmp/fastcgi;\nuwsgi_temp_path " + d +
                  "/tmp/uwsgi;\nscgi_temp_path " + d + "/tmp/scgi;\n" + server(good_port, "ip") +
                  server(wrong_name_port, "other") + "}\n");
}

}  // namespace qlx::test
