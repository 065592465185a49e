// An https:// update address: the download goes through TLS and accepts only a
// server whose certificate chains to a trusted authority and names the host.
// A real nginx on 127.0.0.1 serves the files with certificates made for the test.
#include <gtest/gtest.h>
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

#include "download.h"
#include "failure.h"
#include "fake_runtime.h"
#include "http_transfer.h"
#include "mod_main.h"
#include "recording_window.h"
#include "temp_dir.h"

namespace qlx {
namespace {

using namespace std::chrono_literals;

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

// nginx on 127.0.0.1 with two TLS ports serving the same folder: `good_port`
// with a certificate for 127.0.0.1, `wrong_name_port` with one for another
// host; both issued by a test authority whose certificate is `ca_file`. The
// server is this process's child, dies with it, and is stopped by its id.
class TlsSite {
 public:
  explicit TlsSite(const test::TempDir& dir) : dir_(dir) {}
  ~TlsSite() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Empty on success, else why the site could not be set up.
  std::string Start() {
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
    if (std::system(("(" + make + ") >'" + d + "/certs.log' 2>&1").c_str()) != 0)
      return "cannot make certificates: " + test::ReadFile(d + "/certs.log");
    std::filesystem::create_directories(d + "/www/updateqlx");
    std::filesystem::create_directories(d + "/tmp");
    for (int attempt = 0; attempt < 3; ++attempt) {
      good_port = FreeLoopbackPort();
      wrong_name_port = FreeLoopbackPort();
      if (good_port == wrong_name_port) continue;
      WriteConfig();
      pid_ = ::fork();
      if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execlp("nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), "-e",
                 (d + "/error.log").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      for (int i = 0; i < 250; ++i) {
        if (Accepts(good_port) && Accepts(wrong_name_port)) return "";
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
        std::this_thread::sleep_for(20ms);
      }
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    return "nginx did not start: " + (test::Exists(d + "/error.log") ? test::ReadFile(d + "/error.log") : "");
  }

  std::string ca_file() const { return dir_ / "ca.pem"; }
  std::string www() const { return dir_ / "www/updateqlx"; }
  std::uint16_t good_port = 0;
  std::uint16_t wrong_name_port = 0;

 private:
  void WriteConfig() {
    const std::string d = dir_.path();
    auto server = [&](std::uint16_t port, const std::string& cert) {
      return "server { listen 127.0.0.1:" + std::to_string(port) + " ssl; ssl_certificate " + d + "/" + cert +
             ".pem; ssl_certificate_key " + d + "/" + cert + ".key; root " + d + "/www; }\n";
    };
    test::WriteFile(d + "/nginx.conf",
                    "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\n"
                    "error_log " + d + "/error.log;\nevents { worker_connections 32; }\nhttp {\n"
                    "access_log off;\nclient_body_temp_path " + d + "/tmp/body;\nproxy_temp_path " + d +
                    "/tmp/proxy;\nfastcgi_temp_path " + d + "/tmp/fastcgi;\nuwsgi_temp_path " + d +
                    "/tmp/uwsgi;\nscgi_temp_path " + d + "/tmp/scgi;\n" + server(good_port, "ip") +
                    server(wrong_name_port, "other") + "}\n");
  }
  const test::TempDir& dir_;
  pid_t pid_ = -1;
};

class HttpsDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = site.Start();
    if (!why.empty()) GTEST_FAIL() << why;
    test::WriteFile(site.www() + "/Atualizar.txt", manifest);
  }
  void TearDown() override { modMain::frmMain = nullptr; }

  // Downloads with a control made from `settings`; the failure's kind, if any.
  std::optional<ErrorKind> Download(HttpSettings settings, std::uint16_t port) {
    settings.connect_timeout = 5s;
    settings.request_timeout = 5s;
    test::RecordingWindow window{MakeHttpTransfer(settings)};
    modMain::frmMain = &window;
    std::optional<ErrorKind> kind;
    try {
      modMain::DownloadFile("https://127.0.0.1:" + std::to_string(port) + "/updateqlx/Atualizar.txt", dest);
    } catch (const Failure& f) {
      kind = f.kind();
    }
    modMain::frmMain = nullptr;
    return kind;
  }

  test::TempDir dir{"qlx-https"};
  test::TempDir server_dir{"qlx-https-site"};
  test::FakeRuntime rt{dir.path()};
  TlsSite site{server_dir};
  const std::string manifest = "[Status]\r\nNome=QS417\r\n[Arquivos]\r\nAtualizacoes=0\r\n";
  const std::string dest = dir / "tmpInfo.dat";
};

TEST_F(HttpsDownload, ATrustedCertificateForTheHostDownloads) {
  HttpSettings settings;
  settings.ca_file = site.ca_file();
  EXPECT_EQ(Download(settings, site.good_port), std::nullopt);
  EXPECT_EQ(test::ReadFile(dest), manifest);
}

TEST_F(HttpsDownload, AnUntrustedOrMisnamedCertificateIsAFailedDownload) {
  HttpSettings trusted;
  trusted.ca_file = site.ca_file();
  struct Case {
    const char* what;
    HttpSettings settings;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"issuer not in the system's store", HttpSettings{}, site.good_port},
      {"certificate for another host", trusted, site.wrong_name_port},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Download(c.settings, c.port), ErrorKind::Network) << c.what;
    EXPECT_FALSE(test::Exists(dest)) << c.what << ": nothing may be written";
  }
}

}  // namespace
}  // namespace qlx
