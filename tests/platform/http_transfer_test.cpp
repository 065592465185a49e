// The transfer control's own contract, beyond what the download shows.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/fake_runtime.h"
#include "platform/http_transfer.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_dir.h"

namespace qlx {
namespace {

using namespace std::chrono_literals;
using test::Reply;

class HttpTransferTest : public ::testing::Test {
 protected:
  static HttpSettings Quick() {
    HttpSettings s;
    s.request_timeout = 300ms;
    s.buffer_limit = 16 * 1024;
    return s;
  }
  static void WaitForHeadersOf(HttpTransfer& t) {
    while (t.StillExecuting()) {
    }
  }
  static void WaitForHeaders(HttpTransfer& t) {
    WaitForHeadersOf(t);
    t.CheckResponse();
  }
  test::TempDir dir{"qlx-transfer"};
  test::FakeRuntime rt{dir.path()};
  test::LoopbackHttpServer server;
};

// Time the caller spends elsewhere (a window event, a modal box) is not the
// server's silence: only waits inside the control count toward the time-out.
TEST_F(HttpTransferTest, TheCallersOwnTimeIsNotCountedAsSilence) {
  const std::string body(100'000, 'b');
  server.Expect("/f", Reply::Ok(body));
  auto t = MakeHttpTransfer(Quick());
  t->SetURL(server.Url("/f"));
  t->Execute("GET", "Range: bytes=0-\r\n");
  WaitForHeaders(*t);
  std::string got;
  for (;;) {
    auto chunk = t->GetChunk(1024);
    got.append(chunk.begin(), chunk.end());
    if (chunk.empty()) break;
    if (got.size() == 20 * 1024) std::this_thread::sleep_for(700ms);  // longer than the time-out
  }
  EXPECT_EQ(got, body);
}

// While GetChunk waits for a slow server it pumps window messages; a portion
// is a full one until the body ends, however the bytes trickle in.
TEST_F(HttpTransferTest, GetChunkPumpsWhileItWaitsAndHandsOutWholePortions) {
  Reply slow = Reply::Ok(std::string(10'000, 's'));
  slow.bytes_per_second = 20'000;  // 1000-byte slices every 50 ms
  server.Expect("/f", slow);
  auto t = MakeHttpTransfer(Quick());
  t->SetURL(server.Url("/f"));
  t->Execute("GET", "");
  WaitForHeaders(*t);
  std::vector<std::size_t> sizes;
  const int pumps_before = rt.pumps;
  for (;;) {
    auto chunk = t->GetChunk(4096);
    sizes.push_back(chunk.size());
    if (chunk.empty()) break;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096, 1808, 0}));
  EXPECT_GE(rt.pumps - pumps_before, 10);
}

// The control reads the socket into a bounded buffer, stops while it is full
// and goes on once the caller has drained it. A body many times the buffer
// comes whole and in order whatever portion the caller takes, up to half the
// buffer: a buffer left holding less than a portion always reads on (a stall
// here hangs, and ctest's time-out ends it).
TEST_F(HttpTransferTest, ABodyManyTimesTheBufferComesWholeInAnyPortion) {
  std::string body(1'000'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);
  for (const std::size_t portion : {std::size_t{1024}, std::size_t{3000}, Quick().buffer_limit / 2}) {
    server.Expect("/big", Reply::Ok(body));
    auto t = MakeHttpTransfer(Quick());
    t->SetURL(server.Url("/big"));
    t->Execute("GET", "");
    WaitForHeaders(*t);
    std::string got;
    std::size_t short_portions = 0;
    for (;;) {
      auto chunk = t->GetChunk(portion);
      if (chunk.size() < portion) ++short_portions;
      got.append(chunk.begin(), chunk.end());
      if (chunk.empty()) break;
    }
    EXPECT_TRUE(got == body) << "portions of " << portion << ": " << got.size() << " bytes";
    EXPECT_EQ(short_portions, body.size() % portion == 0 ? 1u : 2u) << "portions of " << portion;
  }
}

TEST_F(HttpTransferTest, HeadersOfTheFinalResponseAreReadByNameInAnyCase) {
  Reply reply = Reply::Ok("abc");
  reply.headers.emplace_back("X-Note", "  two words  ");
  server.Expect("/a", Reply::Redirect(301, "/b"));
  server.Expect("/b", reply);
  auto t = MakeHttpTransfer(Quick());
  t->SetURL(server.Url("/a"));
  t->Execute("GET", "Range: bytes=0-\r\n");
  WaitForHeaders(*t);
  EXPECT_EQ(t->GetHeader("content-length"), "3");
  EXPECT_EQ(t->GetHeader("X-NOTE"), "two words");
  EXPECT_EQ(t->GetHeader("Location"), "") << "a header of the redirect, not of the final response";
}

// Every request, a redirect's next one too, names the launcher and its
// version, so that the server's logs show which launchers players run.
TEST_F(HttpTransferTest, EveryRequestNamesTheLauncherAndItsVersion) {
  server.Expect("/a", Reply::Redirect(302, "/b"));
  server.Expect("/b", Reply::Ok("abc"));
  auto t = MakeHttpTransfer(Quick());
  t->SetURL(server.Url("/a"));
  t->Execute("GET", "Range: bytes=0-\r\n");
  WaitForHeaders(*t);
  const std::vector<test::RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const test::RecordedRequest& request : requests) {
    SCOPED_TRACE(request.target);
    ASSERT_TRUE(request.Header("User-Agent"));
    EXPECT_EQ(request.Header("User-Agent")->rfind(std::string("qlx-launcher/") + QLX_LAUNCHER_VERSION + " (", 0), 0u)
        << *request.Header("User-Agent");
    EXPECT_EQ(request.HeaderCount("User-Agent"), 1);
  }
}

TEST_F(HttpTransferTest, UnusableAddressesAndHeaderLinesAreRefusedAtOnce) {
  auto t = MakeHttpTransfer(Quick());
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "not an address"}) {
    t->SetURL(url);
    EXPECT_THROW(t->Execute("GET", "Range: bytes=0-\r\n"), Failure) << url;
  }
  t->SetURL(server.Url("/f"));
  EXPECT_THROW(t->Execute("GET", "Range: bytes=0-\nX-Smuggled: 1\r\n"), Failure);
  EXPECT_TRUE(server.Requests().empty());
}

// The test server itself: a request nobody scripted and a scripted request
// that never came both fail the test.
TEST_F(HttpTransferTest, TheLoopbackServerFailsOnUnexpectedAndMissingRequests) {
  auto t = MakeHttpTransfer(Quick());
  t->SetURL(server.Url("/stray"));
  t->Execute("GET", "");
  WaitForHeadersOf(*t);
  EXPECT_THROW(t->CheckResponse(), Failure) << "an unscripted path is answered 404";
  EXPECT_NONFATAL_FAILURE(server.Verify(), "unexpected request to the loopback server: GET /stray");
  server.Expect("/never", Reply::Ok("x"));
  EXPECT_NONFATAL_FAILURE(server.Verify(), "expected request never came: /never");
}

}  // namespace
}  // namespace qlx
