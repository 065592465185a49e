// https:// to a server whose certificate the system does not trust: the
// download fails before a request is sent, and nothing is written. The site is
// nginx on 127.0.0.1 with certificates of a test authority that no system
// store holds (tests/trust/tls_site.h). The Windows transfer takes no file of
// trusted authorities: the system's store is the only one it trusts.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/build_config.h"
#include "core/download.h"
#include "core/launcher.h"
#include "core/run_endings.h"
#include "core/update_run.h"
#include "core/update_trust.h"
#include "platform/failure.h"
#include "platform/http_transfer.h"
#include "tests/support/fake_runtime.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_dir.h"
#include "tests/trust/tls_site.h"

namespace qlx {
namespace {

using namespace std::chrono_literals;
using test::Reply;

class UntrustedHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = site.Start();
    if (!why.empty()) GTEST_FAIL() << why;
    test::WriteFile(site.www() + "/Atualizar.txt", manifest);
  }

  std::string HttpsUrl(std::uint16_t port) {
    return "https://127.0.0.1:" + std::to_string(port) + "/updateqlx/Atualizar.txt";
  }
  std::string Log(const std::string& path) { return test::Exists(path) ? test::ReadFile(path) : ""; }

  // What nginx logged after `offset`, once it holds the close of a
  // connection to `port`. nginx writes that line when it sees the client's
  // close, which may come a moment after the client has given up (the
  // Windows transfer closes its socket with its handles), so the log is read
  // again until it holds the line or 10 s have passed.
  std::string ClosedConnectionsSince(std::size_t offset, std::uint16_t port) {
    const std::string server = "server: 127.0.0.1:" + std::to_string(port);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      const std::string log = Log(site.error_log());
      const std::string added = log.size() > offset ? log.substr(offset) : "";
      const bool logged = added.find("client closed connection") != std::string::npos &&
                          added.find(server) != std::string::npos;
      if (logged || std::chrono::steady_clock::now() >= deadline) return added;
      std::this_thread::sleep_for(20ms);
    }
  }

  static std::unique_ptr<HttpTransfer> Transfer() {
    HttpSettings settings;
    settings.connect_timeout = 5s;
    settings.request_timeout = 5s;
    return MakeHttpTransfer(settings);
  }

  test::TempDir dir{"qlx-untrusted"};
  test::TempDir site_dir{"qlx-untrusted-site"};
  test::FakeRuntime rt{dir.path()};
  test::LoopbackHttpServer server;
  test::RecordingWindow window{Transfer()};
  test::TlsSite site{site_dir};
  const std::string manifest = "[Status]\r\nNome=" + std::string(build::kStatusToken) + "\r\n[Arquivos]\r\nAtualizacoes=0\r\n";
};

TEST_F(UntrustedHttps, IsAFailedDownloadWithNothingRequestedOrWritten) {
  struct Case {
    const char* what;
    std::string url;
    std::uint16_t port;  // where the TLS connection goes
  };
  server.Serve("/moved", Reply::Redirect(302, HttpsUrl(site.good_port)));
  const Case cases[] = {
      {"a certificate for 127.0.0.1 by an authority the system does not hold", HttpsUrl(site.good_port), site.good_port},
      {"a certificate for another host by that authority", HttpsUrl(site.wrong_name_port), site.wrong_name_port},
      {"an http address redirected to the untrusted site", server.Url("/moved"), site.good_port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t logged = Log(site.error_log()).size();
    const std::string dest = dir / "tmpInfo.dat";
    try {
      qlx::core::DownloadShare share{window};
      qlx::core::DownloadOptions options;
      options.progress = &share;
      qlx::core::DownloadFile(window.transfer(), rt, c.url, dest, options);
      ADD_FAILURE() << "downloaded";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), ErrorKind::Network) << f.what();
    }
    EXPECT_FALSE(test::Exists(dest)) << "nothing may be written";
    EXPECT_TRUE(window.progress1.empty());
    // The server was reached (nginx logs the connection that the client
    // closed, in the handshake or right after it): the failure is the
    // certificate's, not a missing server's. No request was sent (below).
    const std::string connections = ClosedConnectionsSince(logged, c.port);
    EXPECT_NE(connections.find("client closed connection"), std::string::npos) << connections;
    EXPECT_NE(connections.find("server: 127.0.0.1:" + std::to_string(c.port)), std::string::npos) << connections;
  }
  EXPECT_EQ(Log(site.access_log()), "") << "no request may reach an untrusted server";
}

// An update address on the untrusted site: the run ends with the server-error
// message, and the installation stays as it was.
TEST_F(UntrustedHttps, EndsTheUpdateRunAsAnUnreachableServer) {
  qlx::core::RunSettings settings;
  settings.base_url = "https://127.0.0.1:" + std::to_string(site.good_port) + "/updateqlx/";
  settings.public_key.clear();
  test::WriteFile(dir / "Config.ini", "[INFO]\r\nVersao=1\r\n");
  EXPECT_NE(window.Start(settings), std::nullopt) << "the run went on";
  ASSERT_EQ(rt.boxes.size(), 1u);
  EXPECT_EQ(rt.boxes[0].text, qlx::core::kServerError);
  EXPECT_FALSE(window.update_done());
  EXPECT_FALSE(window.ok_shown);
  EXPECT_FALSE(test::Exists(dir / "tmpInfo.dat"));
  EXPECT_EQ(test::ReadFile(dir / "Config.ini"), "[INFO]\r\nVersao=1\r\n");
  EXPECT_EQ(Log(site.access_log()), "");
}

}  // namespace
}  // namespace qlx
