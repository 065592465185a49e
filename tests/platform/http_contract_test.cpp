// The transfer contract's shared rules (platform/http_contract.h), on fixed
// data. Both transfer controls apply them; tests/platform/http_transfer_test.cpp
// checks the controls themselves against a real server.
#include "platform/http_contract.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace qlx::http {
namespace {

using namespace std::chrono_literals;

TEST(HttpContract, ResponseHeaderLinesAreReadByNameInAnyCase) {
  HeaderList headers;
  for (const char* line : {"Content-Length: 12\r\n", "X-Folded: first\r\n", "\t second part \r\n", "no colon here\r\n",
                           "\r\n", "etag:   \"abc\"  \r\n", "Location:\r\n", "ETag: second\r\n"})
    AddHeaderLine(headers, line);
  const HeaderList expected = {
      {"Content-Length", "12"}, {"X-Folded", "first second part"}, {"etag", "\"abc\""}, {"Location", ""}, {"ETag", "second"}};
  EXPECT_EQ(headers, expected);
  EXPECT_EQ(HeaderValue(headers, "content-LENGTH"), "12");
  EXPECT_EQ(HeaderValue(headers, "ETAG"), "\"abc\"") << "the first of two";
  EXPECT_EQ(HeaderValue(headers, "Last-Modified"), "");
  EXPECT_TRUE(HasHeader(headers, "location")) << "present, though empty";
  EXPECT_FALSE(HasHeader(headers, "Locatio"));
  EXPECT_FALSE(SameName("Ä", "ä")) << "only ASCII letters fold";

  // A bare CR (or a NUL) inside a line ends nothing: it is read as a space, so
  // no value carries a line end on to where it is kept.
  HeaderList stray;
  for (const char* line : {"ETag: \"a\r[Download]\rArquivo=x\"\r\n", "X-A\rB: 1\r\n", "X-Folded: a\r\n", " b\rc\r\n"})
    AddHeaderLine(stray, line);
  AddHeaderLine(stray, std::string_view("X-Nul: a\0b\r\n", 12));
  const HeaderList cleaned = {{"ETag", "\"a [Download] Arquivo=x\""}, {"X-A B", "1"}, {"X-Folded", "a b c"}, {"X-Nul", "a b"}};
  EXPECT_EQ(stray, cleaned);
}

TEST(HttpContract, RequestHeaderLinesAreSentAsGivenOrRefused) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::vector<std::string>> lines;  // nullopt: refused
  };
  const Case cases[] = {
      {"none", "", std::vector<std::string>{}},
      {"two lines", "Range: bytes=10-\r\nIf-Range: \"v1\"\r\n", std::vector<std::string>{"Range: bytes=10-", "If-Range: \"v1\""}},
      {"the last without its line end", "Range: bytes=0-", std::vector<std::string>{"Range: bytes=0-"}},
      {"empty lines skipped", "\r\n\r\nA: b\r\n", std::vector<std::string>{"A: b"}},
      {"a bare LF smuggling a second header", "Range: bytes=0-\nX-Evil: 1\r\n", std::nullopt},
      {"a bare CR", "Range: bytes=0-\rX: 1\r\n", std::nullopt},
      {"a line without a colon", "GET /other HTTP/1.1\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.lines) {
      EXPECT_EQ(RequestHeaderLines(c.text), *c.lines) << c.what;
    } else {
      try {
        RequestHeaderLines(c.text);
        ADD_FAILURE() << c.what << ": not refused";
      } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), ErrorKind::InvalidProcedureCall) << c.what;
      }
    }
  }
}

TEST(HttpContract, CheckResponseFailsWithoutAnAnswerAndFromStatus400) {
  struct Case {
    Answer answer;
    const char* raised;  // part of the failure's text; nullptr: passes
    bool stops;
  };
  const Case cases[] = {
      {{false, false, 0, ""}, "no request was made", false},
      {{true, false, 0, ""}, "no response yet", false},
      {{true, false, 0, "could not connect"}, "could not connect", false},
      {{true, true, 200, ""}, nullptr, false},
      {{true, true, 206, ""}, nullptr, false},
      {{true, true, 399, ""}, nullptr, false},
      {{true, true, 416, ""}, "answered 416 for http://x/a", true},
      {{true, true, 400, ""}, "answered 400", true},
      {{true, true, 503, ""}, "answered 503", true},
  };
  for (const auto& c : cases) {
    bool stopped = false;
    const std::string what = std::to_string(c.answer.status) + " " + c.answer.failure;
    try {
      CheckAnswer(c.answer, "http://x/a", [&] { stopped = true; });
      EXPECT_EQ(c.raised, nullptr) << what << ": passed";
    } catch (const Failure& f) {
      ASSERT_NE(c.raised, nullptr) << what << ": " << f.what();
      EXPECT_EQ(f.kind(), ErrorKind::Network) << what;
      EXPECT_NE(std::string(f.what()).find(c.raised), std::string::npos) << what << ": " << f.what();
    }
    EXPECT_EQ(stopped, c.stops) << what;
  }
}

TEST(HttpContract, AnHttpsRequestIsNeverRedirectedToHttp) {
  EXPECT_TRUE(RedirectAllowed(false, false));
  EXPECT_TRUE(RedirectAllowed(false, true));
  EXPECT_TRUE(RedirectAllowed(true, true));
  EXPECT_FALSE(RedirectAllowed(true, false));
  EXPECT_EQ(RedirectSchemes(true), "https");
  EXPECT_EQ(RedirectSchemes(false), "http,https");
}

// Under 1 KB in the last 30 s of waiting ends the request; time not spent
// waiting does not count, bytes count whenever they come, and the window
// slides: a server that stops sending is left 30 s after its last bytes.
TEST(HttpContract, TooLittleProgressInTheLastWindowOfWaitingEndsTheRequest) {
  const HttpSettings settings;  // 1024 bytes in 30 s
  struct Step {
    std::chrono::seconds waited;
    std::uint64_t bytes;  // arrived before the wait ends
    bool goes_on;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"1023 bytes in 30 s", {{10s, 500, true}, {10s, 500, true}, {10s, 23, false}}},
      {"1024 bytes in 30 s", {{10s, 500, true}, {10s, 500, true}, {10s, 24, true}}},
      {"a byte a second", {{1s, 1, true}, {28s, 28, true}, {1s, 1, false}}},
      {"silence shorter than a stretch", {{29s, 0, true}}},
      {"a good stretch does not carry over", {{30s, 5000, true}, {30s, 1000, false}}},
      {"a stretch that failed is not counted again", {{30s, 0, false}, {30s, 2048, true}}},
      {"a stall right after much data: 30 s after the last bytes", {{1s, 100000, true}, {29s, 0, true}, {1s, 0, false}}},
      {"a stall after bytes that came on time", {{20s, 5000, true}, {20s, 0, true}, {9s, 0, true}, {1s, 0, false}}},
      {"bytes at the window's start no longer count", {{15s, 600, true}, {15s, 600, true}, {15s, 0, false}}},
  };
  for (const auto& c : cases) {
    ProgressGuard guard(settings);
    int step = 0;
    for (const Step& s : c.steps) {
      guard.Received(s.bytes);
      EXPECT_EQ(guard.Waited(s.waited), s.goes_on) << c.what << ", step " << step++;
    }
  }
  ProgressGuard guard(settings);
  guard.Received(1000);
  ASSERT_FALSE(guard.Waited(30s));
  EXPECT_NE(guard.Failure().find("1000 bytes in the last 30000 ms"), std::string::npos) << guard.Failure();
  guard.Received(10);
  guard.Reset();
  EXPECT_EQ(guard.Silence(), std::chrono::steady_clock::duration::zero());
  guard.Received(5000);
  EXPECT_TRUE(guard.Waited(2s));
  EXPECT_TRUE(guard.Waited(3s));
  EXPECT_EQ(guard.Silence(), std::chrono::steady_clock::duration(3s)) << "the waiting since the last bytes";
  guard.Received(10);
  guard.Reset();
  EXPECT_FALSE(guard.Waited(30s)) << "a new request counts nothing of the last";
}

TEST(HttpContract, TheBodyBufferHandsOutBytesInOrder) {
  BodyBuffer buffer;
  std::vector<std::uint8_t> sent, taken;
  std::uint8_t next = 0;
  // Appends and takes of many sizes, so the taken prefix is dropped in between.
  for (std::size_t round = 1; round < 200; ++round) {
    std::vector<std::uint8_t> piece(round * 37 % 500);
    for (auto& b : piece) b = next++;
    buffer.Append(piece);
    sent.insert(sent.end(), piece.begin(), piece.end());
    const auto out = buffer.Take(round * 29 % 400);
    taken.insert(taken.end(), out.begin(), out.end());
    EXPECT_EQ(buffer.Buffered(), sent.size() - taken.size());
  }
  const auto rest = buffer.Take(buffer.Buffered());
  taken.insert(taken.end(), rest.begin(), rest.end());
  EXPECT_EQ(taken, sent);
  EXPECT_TRUE(buffer.Take(10).empty());
  buffer.Append(sent);
  buffer.Clear();
  EXPECT_EQ(buffer.Buffered(), 0u);

  HttpSettings settings;
  settings.buffer_limit = 1000;
  EXPECT_NO_THROW(CheckPortionSize(1, settings));
  EXPECT_NO_THROW(CheckPortionSize(500, settings));
  EXPECT_THROW(CheckPortionSize(501, settings), Failure);
  EXPECT_THROW(CheckPortionSize(0, settings), Failure);
}

// The announced length is the body: a length that is no number refuses the
// reply, bytes beyond it are not read, a body that ends short is broken, and
// without a usable length the body runs to the end of the connection.
TEST(HttpContract, TheAnnouncedLengthIsTheBody) {
  struct Case {
    const char* what;
    HeaderList headers;
    bool refused;
    std::optional<std::uint64_t> announced;
  };
  const Case cases[] = {
      {"no Content-Length", {{"ETag", "x"}}, false, std::nullopt},
      {"zero", {{"content-length", "0"}}, false, 0},
      {"a number", {{"Content-Length", "1048576"}}, false, 1048576},
      {"empty", {{"Content-Length", ""}}, true, std::nullopt},
      {"not a number", {{"Content-Length", "12abc"}}, true, std::nullopt},
      {"negative", {{"Content-Length", "-1"}}, true, std::nullopt},
      {"beyond what a 64-bit count takes", {{"Content-Length", "99999999999999999999"}}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!ContentLengthFault(c.headers).empty(), c.refused) << c.what;
    if (!c.refused) {
      EXPECT_EQ(BodyLength(c.headers).announced(), c.announced) << c.what;
    }
  }

  BodyLength length(HeaderList{{"Content-Length", "100"}});
  EXPECT_FALSE(length.Complete());
  EXPECT_EQ(length.Allowed(64), 64u);
  length.Received(64);
  EXPECT_EQ(length.Allowed(64), 36u) << "bytes beyond the announced length are not read";
  EXPECT_NE(length.ShortFault().find("after 64 of 100 bytes"), std::string::npos) << length.ShortFault();
  length.Received(36);
  EXPECT_TRUE(length.Complete());
  EXPECT_EQ(length.ShortFault(), "");

  BodyLength unannounced(HeaderList{});
  EXPECT_EQ(unannounced.Allowed(65536), 65536u);
  unannounced.Received(1 << 20);
  EXPECT_FALSE(unannounced.Complete());
  EXPECT_EQ(unannounced.ShortFault(), "") << "without a length the close ends the body";
}

}  // namespace
}  // namespace qlx::http
