// The client over the real libcurl transport, against real servers on 127.0.0.1: the
// scripted HTTP/1.1 server and a forwarding proxy (TLS and HTTP/2 through nginx are
// tests/transport_tls_test.cpp). Backoff waits are recorded, not slept.

#include "client/curl_transport.h"

#include <gtest/gtest.h>

#include <map>

#include "client/client.h"
#include "support/net.h"
#include "support/process.h"
#include "support/proxy.h"
#include "support/scripted_server.h"
#include "support/transport_fixture.h"

namespace quaylock::client {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using testing_support::ForwardProxy;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::kKey;
using testing_support::kMaskedKey;
using testing_support::ScopedEnv;
using testing_support::ScriptedServer;
using testing_support::TransportTest;
using testing_support::With;

// Nothing is queued, so all three calls get the server's default answer, the "{}" checked in raw.
// The requests are compared only after all calls are done: one POST with a body, one with none and
// one GET, so that framing headers can be told apart between them.
TEST_F(TransportTest, RequestsArriveWithOurHeadersOnce) {
  auto client = Make(api.url(), With([](Settings& c) { c.UserAgent = "quaylock v1.0.6/abc1234"; }));
  struct Echo : Body {
    void WriteJSON(json::Writer& w) const override {
      w.BeginObject().Key("message").String("hi <there>").EndObject();
    }
  } echo;
  RawMessage raw;
  ASSERT_TRUE(client->POST("/api/delivery/external/v1/echo", echo, &raw));
  ASSERT_TRUE(client->POST("/api/r/1/pickups", nullptr));
  // The empty page_token is left out of the query instead of being sent as "page_token=", so the
  // target checked below ends at "page_size=5".
  ASSERT_TRUE(client->GETWithQuery("/api/r", {{"page_size", "5"}, {"page_token", ""}}));
  EXPECT_EQ(raw.value, "{}");

  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 3u);
  const RecordedRequest& post = reqs[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/api/delivery/external/v1/echo");
  EXPECT_EQ(post.body, R"({"message":"hi \u003cthere\u003e"})");
  EXPECT_EQ(post.Header("Content-Length"), std::to_string(post.body.size()));
  for (const RecordedRequest& r : reqs) {
    SCOPED_TRACE(r.target);
    EXPECT_EQ(r.version, "HTTP/1.1");
    // Names go out in canonical form, each exactly once; libcurl adds none of its own.
    for (const char* name : {"Accept", "Content-Type", "User-Agent", "X-Api-Key", "X-Request-Id",
                             "Accept-Encoding", "Host"}) {
      // The two checks catch different mistakes: the first a name sent in another letter case, the
      // second a header sent twice, as when both the client and libcurl supply it.
      EXPECT_TRUE(r.HasHeaderSpelled(name)) << name;
      EXPECT_EQ(r.HeaderCount(name), 1u) << name;
    }
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("User-Agent"), "quaylock v1.0.6/abc1234");
    EXPECT_EQ(r.Header("X-Api-Key"), kKey);
    // The value differs from request to request, so only its length is fixed here; the comparison
    // after the loop shows that two calls do not share an ID.
    EXPECT_EQ(r.Header("X-Request-Id").size(), 36u);
    EXPECT_EQ(r.Header("Accept-Encoding"), "gzip");
    EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(api.port()));
    // libcurl can add "Expect: 100-continue" to uploads by itself and then wait for the server's
    // go-ahead, so its absence is checked apart from the names above.
    EXPECT_EQ(r.HeaderCount("Expect"), 0u);
  }
  EXPECT_NE(reqs[0].Header("X-Request-Id"), reqs[1].Header("X-Request-Id"));
  EXPECT_EQ(reqs[1].method, "POST");
  // A POST without a body still announces a length of 0, whereas the GET below must carry no
  // Content-Length at all.
  EXPECT_EQ(reqs[1].Header("Content-Length"), "0");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[2].method, "GET");
  EXPECT_EQ(reqs[2].target, "/api/r?page_size=5");
  EXPECT_EQ(reqs[2].HeaderCount("Content-Length"), 0u);
  // One handle per client: the connection is reused.
  EXPECT_EQ(reqs[0].connection, reqs[2].connection);
}

TEST_F(TransportTest, GzipAnswersAreDecodedAndTheirEncodingHeadersRemoved) {
  // The run of 2000 spaces makes the plain and the compressed sizes differ widely, so a length or
  // body taken from the wrong side of the decoding would show.
  std::string body = R"({"machines":[)" + std::string(2000, ' ') + "]}";
  Reply r = Reply::JSON(200, body);
  r.gzip = true;
  api.Enqueue(r);
  auto client = Make(api.url(), With([](Settings& c) { c.Trace = true; }));
  RawMessage raw;
  ASSERT_TRUE(client->GET("/api/m", &raw));
  EXPECT_EQ(raw.value, body);
  // The request trace comes first in the same stream and is cut off here. The rest is compared
  // whole, so a leftover Content-Encoding or Content-Length line fails the test; such a length
  // would count compressed bytes and no longer fit the decoded body.
  std::string trace = err.str().substr(err.str().find("=== HTTP Response ==="));
  EXPECT_EQ(trace, "=== HTTP Response ===\nHTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" +
                       body + "\n");
}

// The three answers vary one part of the status line each: the protocol version, the reason phrase
// and a code with no reason. The stream is cleared between calls so that each search sees only the
// output of its own call.
TEST_F(TransportTest, StatusLineAsReceived) {
  Reply old = Reply::JSON(200, "true");
  old.proto = "HTTP/1.0";
  api.Enqueue(old);
  Reply odd = Reply::JSON(404, "");
  odd.reason = "Nope";
  api.Enqueue(odd);
  Reply unknown = Reply::JSON(599, "");
  api.Enqueue(unknown);

  auto client = Make(api.url(), With([](Settings& c) { c.Trace = true; }));
  ASSERT_TRUE(client->GET("/a"));
  EXPECT_NE(err.str().find("=== HTTP Response ===\nHTTP/1.0 200 OK\r\n"), std::string::npos);
  err.clear();
  ASSERT_FALSE(client->GET("/b"));
  EXPECT_NE(err.str().find("HTTP/1.1 404 Nope\r\n"), std::string::npos);
  EXPECT_NE(err.str().find("Status: 404 Nope\n"), std::string::npos);
  err.clear();
  auto r = client->GET("/c");
  ASSERT_FALSE(r);
  // Only one 599 is queued and the default answer behind it would succeed, so this error also
  // shows that a 599 is not retried. With an empty body there is no text to add after the code.
  EXPECT_EQ(r.error().message(), "API error 599");
  // The space before the line end stays although no reason follows it.
  EXPECT_NE(err.str().find("Status: 599 \n"), std::string::npos);
}

// Each case posts {"n":1} and looks at the second request. After 301, 302 and 303 it is a GET
// without a body; 307 and 308 repeat the POST, so the body must still be available for a second
// sending.
TEST_F(TransportTest, RedirectsAreFollowedWithTheRightMethod) {
  const struct {
    int status;
    std::string method;  // of the second request
    bool body_kept;
  } cases[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false},
               {307, "POST", true}, {308, "POST", true}};
  struct Note : Body {
    void WriteJSON(json::Writer& w) const override { w.BeginObject().Key("n").Int(1).EndObject(); }
  } note;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The server is shared by all cases and keeps its record, so the count is taken relative to
    // this point.
    size_t before = api.request_count();
    // A relative Location resolves against the current URL.
    api.Enqueue(Reply::Redirect(c.status, "next?x=1"));
    api.Enqueue(Reply::JSON(200, R"({"done":true})"));
    auto client = Make(api.url());
    RawMessage raw;
    ASSERT_TRUE(client->POST("/api/dir/start", note, &raw));
    EXPECT_EQ(raw.value, R"({"done":true})");
    auto reqs = api.requests();
    ASSERT_EQ(reqs.size(), before + 2);
    const RecordedRequest& second = reqs.back();
    // The last segment of "/api/dir/start" is replaced by "next?x=1", giving "/api/dir/next?x=1";
    // the query of the Location is kept.
    EXPECT_EQ(second.target, "/api/dir/next?x=1");
    EXPECT_EQ(second.method, c.method);
    EXPECT_EQ(second.body, c.body_kept ? R"({"n":1})" : "");
    EXPECT_EQ(second.Header("X-Api-Key"), kKey);  // same host: the key stays
  }
}

TEST_F(TransportTest, TheKeyNeverFollowsARedirectToAnotherHost) {
  api.Enqueue(Reply::Redirect(302, "http://localhost:" + std::to_string(api.port()) + "/elsewhere"));
  auto client = Make(api.url());
  ASSERT_TRUE(client->GET("/start"));
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("X-Api-Key"), kKey);
  EXPECT_EQ(reqs[1].Header("Host"), "localhost:" + std::to_string(api.port()));
  // The header must be missing altogether; an empty X-Api-Key would count as 1 and fail.
  EXPECT_EQ(reqs[1].HeaderCount("X-Api-Key"), 0u);
  EXPECT_EQ(reqs[1].Header("User-Agent"), "quaylock/dev");  // the rest goes on
}

TEST_F(TransportTest, AtMostTenRedirects) {
  // "/r/N" sends on to "/r/N+1" until N reaches `limit`.
  int limit = 10;
  // The number after "/r/" (three characters, hence substr(3)) tells how many redirects have been
  // followed. `limit` is captured by reference, so raising it below lengthens the chain without a
  // new responder.
  api.SetResponder([&limit](const RecordedRequest& r) {
    int n = std::atoi(r.target.substr(3).c_str());
    if (n >= limit) return Reply::JSON(200, std::to_string(n));
    return Reply::Redirect(302, "/r/" + std::to_string(n + 1));
  });
  auto client = Make(api.url(), With([](Settings& c) { c.MaxRetries = 1; }));
  RawMessage raw;
  ASSERT_TRUE(client->GET("/r/0", &raw));
  EXPECT_EQ(raw.value, "10");
  // Ten redirects are allowed: "/r/0" to "/r/9" redirect and "/r/10" answers, which makes 11
  // requests.
  EXPECT_EQ(api.request_count(), 11u);

  limit = 1000;
  auto r = client->GET("/r/0");
  ASSERT_FALSE(r);
  // With the limit at 1000 the answer to "/r/10" is an eleventh redirect. It is refused before
  // being sent, so the message names "/r/11", a URL the server has not seen. The refusal counts as
  // a transport failure and is retried.
  EXPECT_EQ(r.error().message(),
            "request failed after 2 attempts: request failed: Get \"" + api.url() +
                "/r/11\": stopped after 10 redirects");
  // The first call took 11 requests. The second makes two attempts, as MaxRetries is 1, and each
  // starts over at "/r/0" and takes 11, for 33 in all.
  EXPECT_EQ(api.request_count(), 11u + 2 * 11u);
}

TEST_F(TransportTest, BodiesThatCannotBeRead) {
  // Plain text under a gzip label: decoding fails at the gzip header, unlike the cut stream below,
  // which has a valid start.
  Reply bad_gzip = Reply::JSON(200, "this is not gzip");
  bad_gzip.headers.emplace_back("Content-Encoding", "gzip");
  Reply stalled = Reply::JSON(200, R"({"late":true})");
  // The headers come at once and the body only after 5 seconds, so the 500 ms limit runs out while
  // the body is being read and the message says so.
  stalled.body_delay = milliseconds(5000);
  // A whole answer by its framing whose gzip stream stops before its last block and trailer.
  Reply cut_gzip = Reply::JSON(200, testing_support::Gzip(std::string(5000, '1')).substr(0, 20));
  // A gzip header without optional fields takes 10 bytes, so the 20 bytes kept get past it and the
  // error comes from the missing end. Content-Length fits the cut data, so libcurl sees a complete
  // transfer and only the decoder can notice.
  cut_gzip.headers.emplace_back("Content-Encoding", "gzip");
  // The remaining counts follow from the arguments of CutBody: 100 bytes announced and 10 sent
  // leave 90; the 404 body has 28 bytes, of which 5 are sent, leaving 23.
  const struct {
    Reply reply;
    std::string error;  // the whole message, or a prefix when it ends in ": "
  } cases[] = {
      {Reply::CutBody(200, std::string(100, '7'), 10),
       "failed to read response body: transfer closed with 90 bytes remaining to read"},
      {Reply::CutBody(404, R"({"message":"gone gone gone"})", 5),
       "failed to read response body: transfer closed with 23 bytes remaining to read"},
      {bad_gzip, "failed to read response body: gzip: invalid header"},
      {cut_gzip, "failed to read response body: unexpected EOF"},
      {stalled, "failed to read response body: timeout after 500ms while reading the body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case has its own server, so the request count starts at zero and an unwanted retry
    // would show as a second request.
    ScriptedServer server;
    server.Enqueue(c.reply);
    auto client = Make(server.url(), With([](Settings& c) { c.Timeout = milliseconds(500); }));
    RawMessage raw;
    // In these cases the status and headers have already arrived. The read error is returned as it
    // is, without the "request failed after" wrapping, and for the 404 it takes the place of the
    // API error.
    auto r = client->GET("/x", &raw);
    ASSERT_FALSE(r);
    if (c.error.ends_with(": ")) {
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
      EXPECT_GT(r.error().message().size(), c.error.size());
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(server.request_count(), 1u);  // not retried
    EXPECT_EQ(err.str(), "");               // and no failure report
    // The caller's output stays untouched, even where part of the body did arrive.
    EXPECT_TRUE(raw.empty());
  }
}

// Unlike the cut 404 above, a 503 with attempts left does not need its body, so the read failure
// must not end the call.
TEST_F(TransportTest, ACutBodyOfARetryableAnswerIsJustRetried) {
  api.Enqueue(Reply::CutBody(503, R"({"message":"busy"})", 3));
  api.Enqueue(Reply::JSON(200, "[1]"));
  auto client = Make(api.url());
  RawMessage raw;
  ASSERT_TRUE(client->GET("/x", &raw));
  EXPECT_EQ(raw.value, "[1]");
  EXPECT_EQ(api.request_count(), 2u);
}

TEST_F(TransportTest, ARetriedAnswerIsNotReadBeyondItsHeaders) {
  Reply busy = Reply::JSON(503, R"({"message":"busy"})");
  // The delay holds back only the body. It gives the client time to act on the 503 before the body
  // is there; without it the body might arrive along with the headers.
  busy.body_delay = milliseconds(300);
  // Without traces the body of an answer that will be retried is not waited for: its
  // connection is dropped, so the next attempt comes on a new one.
  api.Enqueue(busy);
  api.Enqueue(Reply::JSON(200, "[1]"));
  RawMessage raw;
  ASSERT_TRUE(Make(api.url())->GET("/x", &raw));
  EXPECT_EQ(raw.value, "[1]");
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].connection, reqs[1].connection);

  // A trace shows the body, so it is read; and the last attempt's body makes the report.
  api.Enqueue(busy);
  api.Enqueue(busy);
  auto r = Make(api.url(), With([](Settings& c) {
             c.Trace = true;
             c.MaxRetries = 1;
           }))->GET("/y");
  ASSERT_FALSE(r);
  // "busy" comes from the JSON body, so the last answer was read to its end in spite of the delay.
  EXPECT_EQ(r.error().message(), "API error 503: busy");
  const std::string trace = err.str();
  size_t first = trace.find("=== HTTP Response ===");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(trace.find(R"({"message":"busy"})", first), std::string::npos);
  reqs = api.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // Indexes 0 and 1 belong to "/x" above. Here the first 503 was read completely for its trace,
  // which leaves the connection free for the second attempt.
  EXPECT_EQ(reqs[2].connection, reqs[3].connection);

  err.clear();
  api.Enqueue(busy);
  api.Enqueue(busy);
  r = Make(api.url(), With([](Settings& c) { c.MaxRetries = 1; }))->GET("/z");
  // Without a trace the first body can be skipped, but the second answer is final: both the error
  // message and the report take their text from its body.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API error 503: busy");
  EXPECT_NE(err.str().find(R"({"message":"busy"})"), std::string::npos);
}

TEST_F(TransportTest, DroppedConnectionsAreRetriedTransportFailures) {
  api.Enqueue(Reply::Drop());
  api.Enqueue(Reply::JSON(200, "1"));
  auto client = Make(api.url());
  RawMessage raw;
  ASSERT_TRUE(client->GET("/x", &raw));
  EXPECT_EQ(raw.value, "1");
  EXPECT_EQ(api.request_count(), 2u);
  // One retry means one wait, recorded as 200 ms. This is compared before the second client runs,
  // which adds waits of its own.
  EXPECT_EQ(sleeps, std::vector<nanoseconds>{milliseconds(200)});

  // A fresh client: libcurl itself resends once when a reused connection dies unanswered.
  api.SetDefault(Reply::Drop());
  auto r = Make(api.url())->GET("/y");
  ASSERT_FALSE(r);
  // By default a call makes four attempts. The error names the URL and the cause and wraps them
  // once, not once per attempt.
  EXPECT_EQ(r.error().message(), "request failed after 4 attempts: request failed: Get \"" +
                                     api.url() + "/y\": empty reply from server");
  // Two requests from the first client and four from the second. A resend by libcurl would raise
  // the number.
  EXPECT_EQ(api.request_count(), 6u);
}

TEST_F(TransportTest, TimeLimitPerAttempt) {
  Reply slow = Reply::JSON(200, "{}");
  slow.delay = milliseconds(5000);
  api.SetDefault(slow);
  auto client = Make(api.url(), With([](Settings& c) { c.Timeout = milliseconds(300); }));
  auto start = std::chrono::steady_clock::now();
  auto r = client->GET("/slow");
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "request failed after 4 attempts: request failed: Get \"" +
                                     api.url() + "/slow\": timeout after 300ms");
  EXPECT_EQ(api.request_count(), 4u);
  // Four limits of 300 ms take about 1.2 seconds, while waiting out the server would take four
  // times 5. The bound leaves room for a slow machine and still tells the two apart.
  EXPECT_LT(elapsed, std::chrono::seconds(10));  // four limits, not four server delays
}

TEST_F(TransportTest, UnreachableServersAndUnusableURLs) {
  // Nothing listens on this port, so the connection is refused at once and no time limit comes
  // into play.
  int closed = testing_support::FreeLoopbackPort();
  std::string base = "http://127.0.0.1:" + std::to_string(closed);
  auto refused = Make(base)->POST("/api/x", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "request failed after 4 attempts: request failed: Post \"" +
                                           base + "/api/x\": connection refused");

  // A base URL without scheme is sent nowhere, and every attempt says why.
  auto client = Make("localhost:8080", With([](Settings& c) { c.Trace = true; }));
  // In "localhost:8080/api/x" the part before the first colon is read as the scheme, hence the odd
  // "localhost" in the message.
  auto r = client->GET("/api/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "request failed after 4 attempts: request failed: Get \"localhost:8080/api/x\": "
            "unsupported protocol scheme \"localhost\"");
  const std::string line = "Failed to dump request: unsupported protocol scheme \"localhost\"\n";
  size_t count = 0;
  // Each search starts one byte after the last match, so repeated lines are counted singly. Four
  // attempts give four lines, as the trace is tried anew for each.
  for (size_t at = err.str().find(line); at != std::string::npos; at = err.str().find(line, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 4u);
}

TEST_F(TransportTest, TheKeyIsNeverShownInClear) {
  // The 503 is retried and the 403 ends the call, which gives two attempts and one failure report;
  // the count of masked keys below rests on this.
  api.Enqueue(Reply::JSON(503, R"({"message":"busy"})"));
  api.Enqueue(Reply::JSON(403, R"({"error":"bad key"})"));
  auto client = Make(api.url(), With([](Settings& c) { c.Trace = true; c.Dump = true; }));
  struct Echo : Body {
    void WriteJSON(json::Writer& w) const override { w.BeginObject().Key("m").String("x").EndObject(); }
  } echo;
  auto r = client->POST("/api/echo", echo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API error 403: bad key");
  // Curl lines, request traces and the failure report all carry the masked key.
  const std::string& out = err.str();
  // The whole output is searched, so a clear key in any trace, curl line or report fails the test.
  EXPECT_EQ(out.find(kKey), std::string::npos);
  size_t masked = 0;
  for (size_t at = out.find(kMaskedKey); at != std::string::npos; at = out.find(kMaskedKey, at + 1)) {
    ++masked;
  }
  EXPECT_EQ(masked, 2u * 2u + 2u);  // curl line and trace per attempt; curl line and headers in the report
  EXPECT_EQ(api.requests().back().Header("X-Api-Key"), kKey);  // yet it went to the server
}

// ---- Proxies -------------------------------------------------------------------------------

TEST_F(TransportTest, HTTPProxyInBothLetterCases) {
  // The name is known only to the proxy, which maps it to the test server. A client that ignored
  // the variable would have to resolve "api.quaylock.test" itself and would fail.
  ForwardProxy proxy({{"api.quaylock.test", api.port()}});
  const std::string base = "http://api.quaylock.test:" + std::to_string(api.port());
  const struct {
    const char* var;
    std::string value;
  } cases[] = {{"HTTP_PROXY", proxy.url()}, {"http_proxy", proxy.url()},
               {"HTTP_PROXY", proxy.address()}};  // no scheme: http://
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + c.value);
    ScopedEnv scoped;
    scoped.Set(c.var, c.value);
    size_t before = proxy.seen().size();
    RawMessage raw;
    ASSERT_TRUE(Make(base)->GET("/api/m/1", &raw));
    EXPECT_EQ(raw.value, "{}");
    auto seen = proxy.seen();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method, "GET");
    // The proxy is sent the absolute URL, since it needs the host to forward to; the server behind
    // it gets the path alone.
    EXPECT_EQ(seen.back().target, base + "/api/m/1");
    EXPECT_EQ(api.requests().back().target, "/api/m/1");
    EXPECT_EQ(api.requests().back().Header("X-Api-Key"), kKey);
  }
}

TEST_F(TransportTest, NoProxyAndLoopbackGoDirect) {
  // libcurl resolves *.localhost to loopback itself, so a direct request stays on this
  // machine; the proxy knows the name too, so a proxied request would succeed as well.
  ForwardProxy proxy({{"api.localhost", api.port()}});
  // Set for the whole test, so each case below starts out proxied and shows what takes it off the
  // proxy.
  env.Set("HTTP_PROXY", proxy.url());
  const std::string port = std::to_string(api.port());
  // Loopback hosts go direct with no exception set. A plain entry has to match a whole name:
  // "pi.localhost" is the tail of "api.localhost" but does not start at a dot, so the request
  // stays proxied. An entry with a port applies to that port alone, so ":1" exempts nothing here.
  const struct {
    std::string host;
    std::map<std::string, std::string> vars;
    bool proxied;
  } cases[] = {
      {"api.localhost", {}, true},
      {"127.0.0.1", {}, false},
      {"localhost", {}, false},
      {"api.localhost", {{"NO_PROXY", "api.localhost"}}, false},
      {"api.localhost", {{"no_proxy", "other.test,.localhost"}}, false},
      {"api.localhost", {{"NO_PROXY", "*"}}, false},
      {"api.localhost", {{"NO_PROXY", "api.localhost:" + port}}, false},
      {"api.localhost", {{"NO_PROXY", "api.localhost:1"}}, true},
      {"api.localhost", {{"NO_PROXY", "pi.localhost"}}, true},
      // The upper-case variable wins when both are set.
      {"api.localhost", {{"NO_PROXY", "other.test"}, {"no_proxy", "api.localhost"}}, true},
  };
  for (const auto& c : cases) {
    ScopedEnv scoped;
    std::string label = c.host;
    for (const auto& [k, v] : c.vars) {
      scoped.Set(k, v);
      label += " " + k + "=" + v;
    }
    SCOPED_TRACE(label);
    size_t seen_before = proxy.seen().size();
    size_t api_before = api.request_count();
    ASSERT_TRUE(Make("http://" + c.host + ":" + port)->GET("/x"));
    EXPECT_EQ(api.request_count(), api_before + 1);
    // The server's count rises by one on either route, so only the proxy's own record tells which
    // was taken.
    EXPECT_EQ(proxy.seen().size() - seen_before, c.proxied ? 1u : 0u);
  }
}

}  // namespace
}  // namespace quaylock::client
