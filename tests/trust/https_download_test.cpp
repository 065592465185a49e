// An https:// update address: the download goes through TLS and accepts only a
// server whose certificate chains to a trusted authority and names the host.
// A real nginx on 127.0.0.1 serves the files with certificates made for the test.
#include <gtest/gtest.h>

#include <chrono>

#include "core/download.h"
#include "platform/failure.h"
#include "tests/support/fake_runtime.h"
#include "platform/http_transfer.h"
#include "core/launcher.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_dir.h"
#include "tests/trust/tls_site.h"

namespace qlx {
namespace {

using namespace std::chrono_literals;

class HttpsDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = site.Start();
    if (!why.empty()) GTEST_FAIL() << why;
    test::WriteFile(site.www() + "/Atualizar.txt", manifest);
  }

  // Downloads with a control made from `settings`; the failure's kind, if any.
  std::optional<ErrorKind> Download(HttpSettings settings, std::uint16_t port) {
    settings.connect_timeout = 5s;
    settings.request_timeout = 5s;
    test::RecordingWindow window{MakeHttpTransfer(settings)};
    std::optional<ErrorKind> kind;
    try {
      qlx::core::DownloadFile(window.transfer(), rt, "https://127.0.0.1:" + std::to_string(port) + "/updateqlx/Atualizar.txt",
                              dest);
    } catch (const Failure& f) {
      kind = f.kind();
    }
    return kind;
  }

  test::TempDir dir{"qlx-https"};
  test::TempDir server_dir{"qlx-https-site"};
  test::FakeRuntime rt{dir.path()};
  test::TlsSite site{server_dir};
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
