// The download against a real HTTP server on 127.0.0.1, through the real
// transfer control, into real files.
#include "core/download.h"

#include <gtest/gtest.h>

#include "core/content_range.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "tests/support/fake_runtime.h"
#include "tests/support/loopback_http_server.h"
#include "core/launcher.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_platform.h"

namespace qlx {
namespace {

using namespace std::chrono_literals;
using test::Reply;

std::string Body(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 251 + 7) % 256);
  return s;
}

const std::string kOldFile(10000, 'X');  // a longer file that the download replaces

class DownloadTest : public ::testing::Test {
 protected:
  static HttpSettings QuickSettings() {
    HttpSettings s;
    s.request_timeout = 400ms;
    s.connect_timeout = 2s;
    s.min_progress_window = 1s;  // at least 1024 bytes a second
    return s;
  }

  // Runs the download; the failure's kind when it failed.
  std::optional<ErrorKind> Download(const std::string& url, qlx::core::DownloadOptions options = {}) {
    if (options.progress == nullptr) options.progress = &share;
    try {
      started = qlx::core::DownloadFile(window.transfer(), rt, url, dest, options);
    } catch (const Failure& f) {
      last_failure = f.what();
      return f.kind();
    }
    return std::nullopt;
  }

  test::TempDir dir{"qlx-download"};
  test::FakeRuntime rt{dir.path()};
  test::LoopbackHttpServer server;
  test::RecordingWindow window{MakeHttpTransfer(QuickSettings())};
  qlx::core::DownloadShare share{window};
  std::string dest = dir / "Update1.rar";
  std::string last_failure;
  qlx::core::DownloadStart started;
};

TEST_F(DownloadTest, BodiesArriveWholeInPortionsWithTheirPercentages) {
  struct Case {
    std::size_t size;
    std::vector<std::int32_t> percentages;
    std::uint64_t bytes_per_second;  // 0: as fast as it goes
  };
  const Case cases[] = {
      {1, {100}, 0},
      {1024, {100, 100}, 0},
      {1025, {100, 100}, 0},  // 1024 of 1025 rounds up; the 1-byte portion is the last read
      {2048, {50, 100, 100}, 0},
      {8192, {12, 25, 38, 50, 62, 75, 88, 100, 100}, 0},  // halves go to the even neighbour
      {8192, {12, 25, 38, 50, 62, 75, 88, 100, 100}, 40'000},  // trickling in 2000-byte slices
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("body of " + std::to_string(c.size) + " bytes at " + std::to_string(c.bytes_per_second) + " B/s");
    test::WriteFile(dest, kOldFile);
    window.progress1.clear();
    Reply reply = Reply::Ok(Body(c.size));
    reply.bytes_per_second = c.bytes_per_second;
    server.Expect("/updateqlx/Update1.rar", reply);

    EXPECT_EQ(Download(server.Url("/updateqlx/Update1.rar")), std::nullopt) << last_failure;
    EXPECT_EQ(test::ReadFile(dest), Body(c.size)) << "the old file's tail must not survive";
    EXPECT_EQ(window.progress1, c.percentages);
    server.Verify();
  }
  for (const auto& request : server.Requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/updateqlx/Update1.rar");
    EXPECT_EQ(request.HeaderCount("Range"), 1);
    EXPECT_EQ(request.Header("Range").value_or(""), "bytes=0-");
  }
  EXPECT_GT(rt.pumps, 0);
}

// What the server says about the length, and what the file then holds. A
// body without a length (chunked, or ended by the close) arrives whole, and
// the bar shows 100 once it is whole; with the size known beforehand (a signed
// archive) it shows the share as usual.
TEST_F(DownloadTest, ContentLengthRightWrongOrMissing) {
  struct Case {
    const char* name;
    std::optional<std::string> content_length;  // nullopt: no such header
    std::size_t body;
    std::optional<ErrorKind> failure;
    std::optional<std::size_t> file_bytes;  // nullopt: the old file stays untouched
    std::vector<std::int32_t> percentages;
    bool chunked = false;
    std::optional<std::uint64_t> known_size = std::nullopt;
  };
  const Case cases[] = {
      {"absent: the body ends with the connection", std::nullopt, 2048, std::nullopt, 2048, {100}},
      {"chunked", std::nullopt, 5000, std::nullopt, 5000, {100}, true},
      {"chunked, the size known beforehand", std::nullopt, 4096, std::nullopt, 4096, {25, 50, 75, 100, 100}, true, 4096},
      {"zero: an empty body", "0", 2048, std::nullopt, 0, {100}},
      {"zero and truly empty", "0", 0, std::nullopt, 0, {100}},
      {"not a number: the reply is refused", "abc", 2048, ErrorKind::Network, std::nullopt, {}},
      {"beyond 2^32: counted in 64 bits, then the body ends short", "5000000000", 2048, ErrorKind::Network, 2048, {0, 0}},
      {"beyond 64 bits", "99999999999999999999", 2048, ErrorKind::Overflow, std::nullopt, {}},
      {"smaller than the body: the announced length is the body", "1000", 2048, std::nullopt, 1000, {100, 100}},
      {"larger than the body: the connection closes early", "4096", 2048, ErrorKind::Network, 2048, {25, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(dest, kOldFile);
    window.progress1.clear();
    Reply reply = Reply::Ok(Body(c.body));
    if (c.content_length) reply.content_length = *c.content_length;
    else reply.omit_content_length = true;
    reply.chunked = c.chunked;
    if (c.chunked) reply.bytes_per_second = 40'000;  // several chunks
    server.Expect("/f", reply);

    qlx::core::DownloadOptions options;
    options.size = c.known_size;
    EXPECT_EQ(Download(server.Url("/f"), options), c.failure) << last_failure;
    if (c.file_bytes) {
      EXPECT_EQ(test::ReadFile(dest), Body(c.body).substr(0, *c.file_bytes));
    } else {
      EXPECT_EQ(test::ReadFile(dest), kOldFile);
    }
    EXPECT_EQ(window.progress1, c.percentages);
    server.Verify();
  }
}

// A cut chunked body is a broken transfer, not a short file. (Wine's WinHTTP
// ends a chunked body that the connection cuts as if it were whole, without
// the closing chunk; Windows' reports the broken connection.)
TEST_F(DownloadTest, AChunkedBodyCutShortFails) {
  const std::string wine = test::WineInsteadOfWindows();
  if (!wine.empty()) GTEST_SKIP() << wine << " takes a chunked body cut by the server for a whole one";
  Reply reply = Reply::Ok(Body(4096));
  reply.chunked = true;
  reply.close_after = 3000;
  server.Expect("/f", reply);
  EXPECT_EQ(Download(server.Url("/f")), ErrorKind::Network);
  EXPECT_TRUE(window.progress1.empty()) << "no total: no percentage before the body is whole";
}

// The most a destination may hold: an answer announcing more is refused before
// anything is written; a body that runs past it (a chunked one, or more bytes
// than announced) fails as soon as it passes, and the destination is deleted.
TEST_F(DownloadTest, ABodyLongerThanTheLimitIsNeverKept) {
  struct Case {
    const char* name;
    Reply reply;
    std::uint64_t limit;
    bool old_file_stays;  // else: no file at all
  };
  Reply chunked = Reply::Ok(Body(256 * 1024));
  chunked.chunked = true;
  const Case cases[] = {
      {"announced longer", Reply::Ok(Body(256 * 1024)), 60, true},
      {"announced one byte longer", Reply::Ok(Body(61)), 60, true},
      {"chunked, running past the limit", chunked, 60, false},
      {"chunked, running past a limit of several portions", chunked, 3000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(dest, kOldFile);
    server.Expect("/f", c.reply);
    qlx::core::DownloadOptions options;
    options.limit = c.limit;
    std::uint64_t observed = 0;
    options.take_written = [&](std::vector<std::uint8_t>&& bytes) { observed += bytes.size(); };
    EXPECT_EQ(Download(server.Url("/f"), options), ErrorKind::Verification) << last_failure;
    EXPECT_LE(observed, c.limit);
    if (c.old_file_stays) {
      EXPECT_EQ(test::ReadFile(dest), kOldFile);
    } else {
      EXPECT_FALSE(test::Exists(dest));
    }
    server.Verify();
  }
  // Exactly the limit is fine.
  server.Expect("/f", Reply::Ok(Body(60)));
  qlx::core::DownloadOptions options;
  options.limit = 60;
  EXPECT_EQ(Download(server.Url("/f"), options), std::nullopt) << last_failure;
  EXPECT_EQ(test::ReadFile(dest), Body(60));
}

// Failures of the server or of the connection reach the caller; an error page
// is never stored as the file.
TEST_F(DownloadTest, BrokenTransfersAndErrorStatusesFail) {
  struct Case {
    const char* name;
    Reply reply;
    bool old_file_stays;                 // else: truncated, then the whole portions received
    std::size_t file_bytes;
    std::vector<std::int32_t> percentages;
  };
  Reply mid_body = Reply::Ok(Body(4096));
  mid_body.close_after = 2148;
  Reply silent = Reply::Ok(Body(4096));
  silent.stall_after_headers = 30s;
  Reply silent_mid_body = Reply::Ok(Body(4096));
  silent_mid_body.stall_at = 1500;
  silent_mid_body.stall_for = 30s;
  Reply trickle = Reply::Ok(Body(4096));
  trickle.bytes_per_second = 20;  // a byte every 50 ms: never silent, never done
  Reply header_trickle = Reply::Ok(Body(4096));
  header_trickle.header_bytes_per_second = 20;           // the same, before the body
  header_trickle.header_padding = std::string(2000, 'p');  // for 100 s

  const Case cases[] = {
      {"404", Reply::Status(404, "<html>not here</html>"), true, 0, {}},
      {"500", Reply::Status(500, "<html>broken</html>"), true, 0, {}},
      {"closed in the middle of the body", mid_body, false, 2048, {25, 50}},
      {"headers, then silence", silent, false, 0, {}},
      {"silence in the middle of the body", silent_mid_body, false, 1024, {25}},
      {"a trickle of 20 bytes a second", trickle, false, 0, {}},
      {"header bytes at 20 a second", header_trickle, true, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(dest, kOldFile);
    window.progress1.clear();
    server.Expect("/f", c.reply);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Download(server.Url("/f")), ErrorKind::Network);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the time-out must end a silent server";
    EXPECT_EQ(test::ReadFile(dest), c.old_file_stays ? kOldFile : Body(4096).substr(0, c.file_bytes));
    EXPECT_EQ(window.progress1, c.percentages);
    server.Verify();
  }
}

TEST_F(DownloadTest, RefusedConnectionFailsAndCreatesNothing) {
  const std::string url = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/f";
  EXPECT_EQ(Download(url), ErrorKind::Network);
  EXPECT_FALSE(test::Exists(dest));
}

TEST_F(DownloadTest, RedirectsAreFollowedWithinABound) {
  server.Expect("/old", Reply::Redirect(302, "/new"));
  server.Expect("/new", Reply::Ok(Body(2048)));
  EXPECT_EQ(Download(server.Url("/old")), std::nullopt) << last_failure;
  EXPECT_EQ(test::ReadFile(dest), Body(2048));
  EXPECT_EQ(window.progress1, (std::vector<std::int32_t>{50, 100, 100}));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Range").value_or(""), "bytes=0-");
  server.Verify();

  server.Serve("/loop", Reply::Redirect(307, "/loop"));
  EXPECT_EQ(Download(server.Url("/loop")), ErrorKind::Network);
  EXPECT_EQ(server.Requests().size(), 2u + 1u + HttpSettings{}.max_redirects);
}

TEST_F(DownloadTest, UnwritableDestinationFailsWithNothingWritten) {
  test::MakeFolder(dir / "folder.rar");
  test::WriteFile(dir / "ro.rar", "old");
  test::MakeReadOnly(dir / "ro.rar");
  struct Case {
    std::string path;
    ErrorKind kind;
  };
  const Case cases[] = {
      {dir / "folder.rar", ErrorKind::PathFileAccess},
      {dir / "ro.rar", ErrorKind::PermissionDenied},
      {dir / "missing/x.rar", ErrorKind::FileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server.Expect("/f", Reply::Ok(Body(2048)));
    dest = c.path;
    EXPECT_EQ(Download(server.Url("/f")), c.kind) << last_failure;
    server.Verify();
  }
  EXPECT_EQ(test::ReadFile(dir / "ro.rar"), "old");
  EXPECT_TRUE(window.progress1.empty());
}

// The window stays alive while the server is slow, and closing it ends the
// program in the middle of the download, past every failure handler.
TEST_F(DownloadTest, TheWindowIsPumpedWhileTheServerStallsAndMayEndTheProgram) {
  Reply slow = Reply::Ok(Body(4096));
  slow.stall_at = 2048;
  slow.stall_for = 300ms;
  server.Expect("/f", slow);
  int pumps_at_stall = -1;
  rt.on_pump = [&] {
    if (window.progress1.size() == 2 && pumps_at_stall < 0) pumps_at_stall = rt.pumps;
  };
  EXPECT_EQ(Download(server.Url("/f")), std::nullopt) << last_failure;
  EXPECT_EQ(test::ReadFile(dest), Body(4096));
  EXPECT_GE(rt.pumps - pumps_at_stall, 5) << "messages are pumped while the body waits";
  server.Verify();

  server.Expect("/f", Reply::Ok(Body(4096)));
  window.progress1.clear();
  rt.on_pump = [&] {
    if (window.progress1.size() == 2) rt.EndProgram(0);
  };
  EXPECT_THROW(Download(server.Url("/f")), ProgramEnded);
  EXPECT_EQ(window.progress1, (std::vector<std::int32_t>{25, 50}));
}

// The share shown: received of total in percent, rounded with halves to the
// even neighbour, once from the two numbers.
TEST(DownloadPercent, RoundsHalvesToEvenAndTakesAnEmptyTotalAsWhole) {
  struct Case { std::uint64_t received, total; std::int32_t percent; };
  const Case cases[] = {
      {1024, 2048, 50}, {1024, 8192, 12}, {3072, 8192, 38}, {1024, 1025, 100}, {0, 1, 0},
      {0, 0, 100},      {2048, 1024, 200}, {(3ull << 30) - 1, 3ull << 30, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qlx::core::DownloadPercent(c.received, c.total), c.percent) << c.received << " of " << c.total;
  try {
    qlx::core::DownloadPercent(1ull << 40, 1);  // a body far past what it announced
    ADD_FAILURE() << "no overflow";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::Overflow);
  }
}

// A transfer that hands out a 3 GiB body without a socket: the count of the
// received bytes passes 2^31 without overflowing.
class LargeBody final : public HttpTransfer {
 public:
  explicit LargeBody(std::uint64_t size) : left_(size), size_(size) {}
  void SetURL(const std::string&) override {}
  void Execute(const std::string&, const std::string&) override {}
  bool StillExecuting() override { return false; }
  void CheckResponse() override {}
  int StatusCode() override { return 200; }
  std::string GetHeader(const std::string& name) override { return name == "Content-Length" ? std::to_string(size_) : ""; }
  std::vector<std::uint8_t> GetChunk(std::size_t size) override {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    left_ -= n;
    return std::vector<std::uint8_t>(n, 0x5A);
  }
  void WatchSilence(std::function<void(std::chrono::milliseconds, std::chrono::milliseconds)>) override {}

 private:
  std::uint64_t left_;
  std::uint64_t size_;
};

// The runtime with a destination that drops what it is given (3 GiB need not
// reach a disk).
class DiscardingRuntime final : public test::FakeRuntime {
 public:
  using FakeRuntime::FakeRuntime;
  std::unique_ptr<BinaryFile> OpenBinary(const std::string&, KeepBytes) override {
    struct Sink final : BinaryFile {
      void Write(std::span<const std::uint8_t>) override {}
      void Close() override {}
    };
    return std::make_unique<Sink>();
  }
};

TEST(DownloadLarge, ThreeGigabytesAreCountedIn64Bits) {
  test::TempDir dir{"qlx-download"};
  DiscardingRuntime rt{dir.path()};
  constexpr std::uint64_t kSize = 3ull << 30;
  test::RecordingWindow window{std::make_unique<LargeBody>(kSize)};
  qlx::core::DownloadShare share{window};
  qlx::core::DownloadOptions options;
  options.progress = &share;
  EXPECT_NO_THROW(qlx::core::DownloadFile(window.transfer(), rt, "http://127.0.0.1/big.rar", dir / "big.rar", options));
  ASSERT_EQ(window.progress1.size(), kSize / 1024 + 1);
  EXPECT_EQ(window.progress1[(1ull << 31) / 1024 - 1], 67);  // 2 GiB of 3: 66.7 %
  EXPECT_EQ(window.progress1.back(), 100);
  EXPECT_TRUE(std::is_sorted(window.progress1.begin(), window.progress1.end()));
}

// The Content-Range of a resumed answer: what is a range and what is not.
TEST(ContentRange, ReadsARangeOrNothing) {
  using core::ContentRange;
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  struct Case { const char* text; std::optional<ContentRange> expected; };
  const Case cases[] = {
      {"bytes 0-99/100", ContentRange{0, 99, 100}},
      {"bytes 100-199/*", ContentRange{100, 199, std::nullopt}},
      {"bytes 5-5/6", ContentRange{5, 5, 6}},
      {"bytes  7-\t8/ 9", ContentRange{7, 8, 9}},  // blanks before a number
      {"bytes 0-18446744073709551614/18446744073709551615", ContentRange{0, kAll - 1, kAll}},
      {"bytes 0-18446744073709551616/*", std::nullopt},  // beyond 64 bits
      {"bytes 0-99/100 ", std::nullopt},
      {"bytes 0 -99/100", std::nullopt},
      {"bytes 9-8/100", std::nullopt},   // last before first
      {"bytes 0-99/99", std::nullopt},   // reaches the complete length
      {"bytes 0-99/", std::nullopt},
      {"bytes 0-99", std::nullopt},
      {"bytes -99/100", std::nullopt},
      {"bytes +0-99/100", std::nullopt},
      {"bytes 0x0-99/100", std::nullopt},
      {"bytes 1.0-99/100", std::nullopt},
      {"Bytes 0-99/100", std::nullopt},
      {"items 0-99/100", std::nullopt},
      {"bytes */100", std::nullopt},     // an unsatisfied range names no part
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<ContentRange> range = core::ParseContentRange(c.text);
    ASSERT_EQ(range.has_value(), c.expected.has_value()) << '"' << c.text << '"';
    if (!range) continue;
    EXPECT_EQ(range->first, c.expected->first) << c.text;
    EXPECT_EQ(range->last, c.expected->last) << c.text;
    EXPECT_EQ(range->complete, c.expected->complete) << c.text;
  }
}

}  // namespace
}  // namespace qlx
