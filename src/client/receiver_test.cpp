// The receiver on header lines and body bytes as libcurl hands them over, and the gzip
// decoder behind it.

#include "client/receiver.h"

#include <gtest/gtest.h>

#include "support/scripted_server.h"

namespace quaylock::client {
namespace {

using testing_support::Gzip;

// Feeds a header block line by line; stops where the receiver does.
bool FeedHeaders(Receiver& rx, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) {
    if (!rx.OnHeaderLine(line)) return false;
  }
  return true;
}

TEST(ReceiverTest, TheLastStatusLineAndItsHeadersCount) {
  Receiver rx;
  ASSERT_TRUE(FeedHeaders(rx, {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 404 Nope Nope\r\n",
                               "content-type:  application/json \r\n", "X-Long: a\r\n",
                               "\t b\r\n", "x-long: c\r\n", "no colon here\r\n", "\r\n"}));
  EXPECT_TRUE(rx.headers_complete());
  EXPECT_EQ(rx.status(), 404);
  Response r = rx.TakeResponse();
  EXPECT_EQ(r.status, "404 Nope Nope");
  EXPECT_EQ(r.header, (Headers{{"Content-Type", {"application/json"}}, {"X-Long", {"a b", "c"}}}));
}

TEST(ReceiverTest, UnwantedBodiesStopAtTheHeaders) {
  auto retryable = [](int status) { return status == 503; };
  Receiver busy(retryable);
  EXPECT_FALSE(FeedHeaders(busy, {"HTTP/1.1 503 Service Unavailable", "Retry-After: 1", ""}));
  EXPECT_TRUE(busy.discarded());
  EXPECT_EQ(busy.status(), 503);
  EXPECT_EQ(GetHeader(busy.headers(), "Retry-After"), "1");

  Receiver ok(retryable);
  EXPECT_TRUE(FeedHeaders(ok, {"HTTP/1.1 200 OK", ""}));
  EXPECT_TRUE(ok.OnBody("[1]"));
  EXPECT_FALSE(ok.discarded());
  EXPECT_EQ(ok.TakeResponse().body, "[1]");
}

TEST(ReceiverTest, GzipBodiesAreDecodedAndCheckedToTheirEnd) {
  const std::string text = R"({"machines":[)" + std::string(100000, ' ') + "]}";
  const std::string packed = Gzip(text);
  std::string corrupt_crc = packed;
  corrupt_crc[corrupt_crc.size() - 6] ^= 0x55;
  const struct {
    const char* name;
    std::string encoding;
    std::string body;
    size_t chunk;       // bytes per call
    std::string want;   // decoded body
    std::string error;  // of the body, "" when whole
  } cases[] = {
      {"whole, in small pieces", "gzip", packed, 7, text, ""},
      {"whole, at once", "GZIP", packed, packed.size(), text, ""},
      {"two members", "gzip", Gzip("[1,") + Gzip("2]"), 3, "[1,2]", ""},
      {"empty body", "gzip", "", 1, "", ""},
      {"no trailer", "gzip", packed.substr(0, packed.size() - 8), 1000, "", "unexpected EOF"},
      {"cut in the middle", "gzip", packed.substr(0, packed.size() / 2), 1000, "", "unexpected EOF"},
      {"half a trailer", "gzip", packed.substr(0, packed.size() - 3), 1000, "", "unexpected EOF"},
      {"bad checksum", "gzip", corrupt_crc, 1000, "", "gzip: invalid checksum"},
      {"not gzip", "gzip", "this is not gzip", 4, "", "gzip: invalid header"},
      {"garbage after a member", "gzip", Gzip("1") + "xx", 100, "", "gzip: invalid header"},
      {"other encodings pass as they are", "br", "\x0b\x01\x80", 1, "\x0b\x01\x80", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver rx;
    ASSERT_TRUE(FeedHeaders(rx, {"HTTP/1.1 200 OK", "Content-Length: " + std::to_string(c.body.size()),
                                 "Content-Encoding: " + c.encoding, ""}));
    bool fed = true;
    for (size_t i = 0; i < c.body.size() && fed; i += c.chunk) {
      fed = rx.OnBody(std::string_view(c.body).substr(i, c.chunk));
    }
    auto finished = fed ? rx.Finish() : base::Result<>(base::Fail(*rx.decode_error()));
    if (c.error.empty()) {
      ASSERT_TRUE(finished) << finished.error().message();
      Response r = rx.TakeResponse();
      EXPECT_EQ(r.body, c.want);
      bool decoded = c.encoding != "br";
      // A decoded body no longer has the length and encoding that came with it.
      EXPECT_EQ(r.header.count("Content-Encoding"), decoded ? 0u : 1u);
      EXPECT_EQ(r.header.count("Content-Length"), decoded ? 0u : 1u);
    } else {
      ASSERT_FALSE(finished);
      EXPECT_EQ(finished.error().message(), c.error);
    }
  }
}

TEST(ReceiverTest, BodiesOfAnySizeArriveWholeAndInOrder) {
  // Every byte differs from its neighbours, so a piece out of place shows.
  auto pattern = [](size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
  };
  const struct {
    size_t size;
    std::string length;  // the Content-Length sent, "" for none
    size_t chunk;
  } cases[] = {
      {0, "", 1},
      {1000, "", 33},
      {256 << 10, "", 16384},              // exactly the first piece
      {(256 << 10) + 1, "", 16384},        // one byte more
      {(20 << 20) + 167, "", 100000},      // many pieces of growing size
      {(3 << 20) + 5, "3145733", 65536},   // reserved from Content-Length
      {(3 << 20) + 5, "1000", 65536},      // a Content-Length that lied low
      {5000, "99999999999999999999", 77},  // and one that is no length at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, Content-Length " + c.length);
    const std::string body = pattern(c.size);
    Receiver rx;
    ASSERT_TRUE(rx.OnHeaderLine("HTTP/1.1 200 OK"));
    if (!c.length.empty()) {
      ASSERT_TRUE(rx.OnHeaderLine("Content-Length: " + c.length));
    }
    ASSERT_TRUE(rx.OnHeaderLine(""));
    for (size_t i = 0; i < body.size(); i += c.chunk) {
      ASSERT_TRUE(rx.OnBody(std::string_view(body).substr(i, c.chunk)));
    }
    ASSERT_TRUE(rx.Finish());
    Response r = rx.TakeResponse();
    ASSERT_EQ(r.body.size(), body.size());
    EXPECT_TRUE(r.body == body);
  }
}

TEST(ReceiverTest, ARedirectsBodyIsNotKept) {
  Receiver rx;
  ASSERT_TRUE(FeedHeaders(rx, {"HTTP/1.1 302 Found", "Location: /next", "Content-Encoding: gzip", ""}));
  EXPECT_TRUE(rx.OnBody("not gzip at all"));
  EXPECT_TRUE(rx.Finish());
  EXPECT_EQ(rx.TakeResponse().body, "");
}

}  // namespace
}  // namespace quaylock::client
