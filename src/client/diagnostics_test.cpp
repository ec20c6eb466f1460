// The renderings on their own: curl lines, traces, masking and the failure report.

#include "client/diagnostics.h"

#include <gtest/gtest.h>

namespace quaylock::client {
namespace {

// Builds a request with the same four headers each time, plus the key when it is not empty. The
// request holds a view of the body, so the text passed in must outlive it; the literals and the
// local string used below do. Names are given as "X-Request-ID" and "X-API-Key" on purpose of the
// tests' expectations, which show them in canonical form as "X-Request-Id" and "X-Api-Key".
Request Make(const std::string& method, const std::string& url,
             std::optional<std::string_view> body, const std::string& key = "") {
  auto r = NewRequest(method, url, body);
  EXPECT_TRUE(r) << url;
  SetHeader(r->header, "Content-Type", "application/json");
  SetHeader(r->header, "Accept", "application/json");
  SetHeader(r->header, "User-Agent", "ua/1");
  SetHeader(r->header, "X-Request-ID", "rid");
  if (!key.empty()) SetHeader(r->header, "X-API-Key", key);
  return *r;
}

std::string Curl(const Request& req) {
  base::StringOutput out;
  dumpCurlCommand(out, req);
  return out.str();
}

// Six bytes are masked entirely, while seven keep three at each end around one star. The 18-byte
// key gets 12 stars. The last key is four two-byte characters: of its eight bytes three stay at
// each end, so the second and third characters are cut in half.
TEST(DiagnosticsTest, MaskingCountsBytes) {
  const struct {
    std::string key, masked;
  } cases[] = {{"", ""},
               {"abcdef", "******"},
               {"abcdefg", "abc*efg"},
               {"sk_live_0123456789", "sk_************789"},
               {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3**\xA9\xC3\xA9"}};
  for (const auto& c : cases) EXPECT_EQ(maskAPIKey(c.key), c.masked) << c.key;
}

TEST(DiagnosticsTest, CurlLines) {
  // The headers appear in name order, not in the order Make sets them, where Content-Type comes
  // before Accept.
  const std::string headers =
      "-H Accept: application/json -H Content-Type: application/json -H User-Agent: ua/1 ";
  // Contains spaces, quotes and backslashes to show that the body follows "-d" unchanged, without
  // quoting of its own.
  std::string body = R"({"a":"x y","b":"\"q\""})";
  const struct {
    Request req;
    std::string line;
  } cases[] = {
      {Make("GET", "http://h/api/m/1", std::nullopt, "0123456789"),
       "curl " + headers + "-H X-Api-Key: 012****789 -H X-Request-Id: rid \"http://h/api/m/1\""},
      {Make("POST", "http://h/api/r/1/pickups", std::nullopt),
       "curl -X POST " + headers + "-H X-Request-Id: rid \"http://h/api/r/1/pickups\""},
      {Make("POST", "https://h:8443/api/echo", std::string_view(body), "key"),
       "curl -X POST " + headers +
           "-H X-Api-Key: *** -H X-Request-Id: rid -d {\"a\":\"x y\",\"b\":\"\\\"q\\\"\"} "
           "\"https://h:8443/api/echo\""},
      // An empty body is no "-d".
      {Make("POST", "http://h/p", std::string_view()), "curl -X POST " + headers +
                                                            "-H X-Request-Id: rid \"http://h/p\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Curl(c.req), "=== Curl Command ===\n" + c.line + "\n\n");
  }

  // Every value of a header is its own "-H".
  Request two = Make("GET", "http://h/", std::nullopt);
  // AddHeader keeps the values already there, so the name ends up with two, written in the order
  // they were added.
  AddHeader(two.header, "X-Trace", "1");
  AddHeader(two.header, "X-Trace", "2");
  EXPECT_NE(Curl(two).find(" -H X-Trace: 1 -H X-Trace: 2 "), std::string::npos);

  // Only the URL is quoted, with escapes for what would not show.
  Request odd = Make("GET", "http://h/a\"b", std::nullopt);
  // The quote in the path has become %22 in the URL's own text, so nothing is left for the quoting
  // to escape with a backslash.
  EXPECT_NE(Curl(odd).find(" \"http://h/a%22b\"\n"), std::string::npos);

  base::StringOutput out;
  // The counterpart to the empty body above: "{}" is empty as JSON but has two bytes, so it does
  // get a "-d".
  dumpCurlCommand(out, Make("POST", "http://h/p", "{}"));
  EXPECT_EQ(out.str(), "=== Curl Command ===\ncurl -X POST " + headers +
                           "-H X-Request-Id: rid -d {} \"http://h/p\"\n\n");
}

TEST(DiagnosticsTest, RequestTraces) {
  // These two lines follow User-Agent and any Content-Length, which the rendering places ahead of
  // the sorted headers.
  const std::string common =
      "Accept: application/json\r\nContent-Type: application/json\r\n";
  const struct {
    Request req;
    std::string text;
  } cases[] = {
      {Make("GET", "http://h:8080/api/x?a=1", std::nullopt, "0123456789"),
       "=== HTTP Request ===\nGET /api/x?a=1 HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: ua/1\r\n" +
           common + "X-Api-Key: 012****789\r\nX-Request-Id: rid\r\nAccept-Encoding: gzip\r\n\r\n\n"},
      {Make("POST", "https://h/api/r/1/deletes", std::nullopt),
       "=== HTTP Request ===\nPOST /api/r/1/deletes HTTP/1.1\r\nHost: h\r\nUser-Agent: ua/1\r\n"
       "Content-Length: 0\r\n" +
           common + "X-Request-Id: rid\r\nAccept-Encoding: gzip\r\n\r\n\n"},
      {Make("POST", "http://h", std::string_view("{\"a\":1}")),
       "=== HTTP Request ===\nPOST / HTTP/1.1\r\nHost: h\r\nUser-Agent: ua/1\r\n"
       "Content-Length: 7\r\n" +
           common + "X-Request-Id: rid\r\nAccept-Encoding: gzip\r\n\r\n{\"a\":1}\n"},
      {Make("GET", "localhost:8080/api/x", std::nullopt),
       "Failed to dump request: unsupported protocol scheme \"localhost\"\n"},
  };
  for (const auto& c : cases) {
    base::StringOutput out;
    traceRequest(out, c.req);
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(DiagnosticsTest, ResponseTraces) {
  Response resp;
  resp.proto = "HTTP/2.0";
  resp.status_code = 404;
  resp.status = "404 Not Found";
  // Given out of order and with two values for Vary: the trace sorts by name and writes one line
  // per value. The status line is taken from `proto` and `status`, so the numeric code is not what
  // appears there.
  resp.header = {{"Date", {"today"}}, {"Content-Type", {"application/json"}}, {"Vary", {"a", "b"}}};
  resp.body = "{\"message\":\"gone\"}";
  base::StringOutput out;
  traceResponse(out, resp);
  EXPECT_EQ(out.str(),
            "=== HTTP Response ===\nHTTP/2.0 404 Not Found\r\nContent-Type: application/json\r\n"
            "Date: today\r\nVary: a\r\nVary: b\r\n\r\n{\"message\":\"gone\"}\n");

  // The status, headers and body are still set from above, yet only the error may be shown.
  resp.body_error = base::Error("unexpected EOF");
  out.clear();
  traceResponse(out, resp);
  EXPECT_EQ(out.str(), "Failed to dump response: unexpected EOF\n");
}

TEST(DiagnosticsTest, FailureReportWithoutRequestID) {
  // Made without the helper, so the request has no headers at all: the report has no X-Request-ID
  // line, the curl line has no "-H", and the empty header list is followed directly by the
  // response section.
  auto req = NewRequest("GET", "http://h/x", std::nullopt);
  ASSERT_TRUE(req);
  Response resp;
  resp.status = "500 Internal Server Error";
  // Uses the key's header name on the answer to pin down that masking applies to the request side
  // only.
  resp.header = {{"X-Api-Key", {"server-sent-not-masked"}}};
  base::StringOutput out;
  resp.body = "oops";
  dumpFailureDetails(out, *req, resp);
  EXPECT_EQ(out.str(),
            "\n=== REQUEST FAILED - DUMPING DEBUG INFO ===\n"
            "=== Curl Command ===\ncurl \"http://h/x\"\n\n"
            "=== Request Details ===\nGET http://h/x HTTP/1.1\nHeaders:\n\n"
            "=== Response Details ===\nStatus: 500 Internal Server Error\nHeaders:\n"
            "  X-Api-Key: server-sent-not-masked\n"
            "Body:\noops\n=== END DEBUG INFO ===\n\n");
}

}  // namespace
}  // namespace quaylock::client
