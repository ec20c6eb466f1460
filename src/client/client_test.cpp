// The request pipeline against an in-memory transport: retries and backoff, API errors,
// answer handling, headers and request ids, and the exact diagnostics on standard error.

#include "client/client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <regex>
#include <set>

#include "client/duration.h"

namespace quaylock::client {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

Response Answer(int code, std::string body, Headers header = {}) {
  Response r;
  r.proto = "HTTP/1.1";
  r.status_code = code;
  r.status = StatusLine(code, "");
  r.header = std::move(header);
  r.body = std::move(body);
  return r;
}

base::Result<Response> Refused(const std::string& url) {
  return base::Fail("Get \"" + url + "\": connection refused");
}

// Answers from a script; the last entry repeats once the others are used up.
class FakeTransport : public Transport {
 public:
  std::deque<base::Result<Response>> script;
  struct Sent {
    Request req;
    std::optional<std::string> body;  // a copy: the request's view dies with the call
  };
  std::vector<Sent> sent;

  base::Result<Response> Send(const Request& req) override {
    Sent s{req, std::nullopt};
    if (req.body) s.body = std::string(*req.body);
    s.req.body.reset();
    sent.push_back(std::move(s));
    if (script.empty()) return Answer(200, "{}");
    base::Result<Response> next = script.front();
    if (script.size() > 1) script.pop_front();
    return next;
  }
};

// A body that writes whatever the test wants.
class FuncBody : public Body {
 public:
  explicit FuncBody(std::function<void(json::Writer&)> f) : f_(std::move(f)) {}
  void WriteJSON(json::Writer& w) const override { f_(w); }

 private:
  std::function<void(json::Writer&)> f_;
};

class PipelineTest : public ::testing::Test {
 protected:
  std::unique_ptr<Client> Make(Settings c = {}) {
    if (c.BaseURL.empty()) c.BaseURL = "http://api.test";
    c.HTTPClient = transport;
    Services s;
    s.diagnostics = &err;
    s.sleep = [this](nanoseconds d) { sleeps.push_back(d); };
    s.newRequestID = [this] { return "req-" + std::to_string(++ids); };
    auto client = NewClient(std::move(c), std::move(s));
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }

  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  base::StringOutput err;
  std::vector<nanoseconds> sleeps;
  int ids = 0;
};

const std::vector<nanoseconds> kStandardWaits = {milliseconds(200), milliseconds(400),
                                                 milliseconds(800)};

TEST_F(PipelineTest, RetryableStatusOnEveryAttemptGivesTheLastAPIError) {
  transport->script = {Answer(503, R"({"message":"busy 1"})"), Answer(503, R"({"message":"busy 2"})"),
                       Answer(503, R"({"message":"busy 3"})"), Answer(503, R"({"message":"busy 4"})")};
  auto client = Make();
  RawMessage raw;
  auto r = client->GET("/api/x", &raw);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API error 503: busy 4");
  const APIError* api = r.error().Find<APIError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->StatusCode, 503);
  EXPECT_EQ(transport->sent.size(), 4u);
  EXPECT_EQ(sleeps, kStandardWaits);
  EXPECT_TRUE(raw.empty());
  // Only the final answer is reported, with the last attempt's request id; no trace.
  EXPECT_EQ(err.str().find("=== REQUEST FAILED"), err.str().rfind("=== REQUEST FAILED"));
  EXPECT_NE(err.str().find("X-Request-ID: req-4\n\n"), std::string::npos);
  EXPECT_EQ(err.str().find("req-3"), std::string::npos);
  EXPECT_EQ(err.str().find("Retrying"), std::string::npos);
}

TEST_F(PipelineTest, TransportFailureOnEveryAttemptIsWrappedTwice) {
  transport->script = {Refused("http://api.test/api/x")};
  auto client = Make();
  auto r = client->GET("/api/x");

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "request failed after 4 attempts: request failed: Get \"http://api.test/api/x\": "
            "connection refused");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(),
            "request failed: Get \"http://api.test/api/x\": connection refused");
  EXPECT_EQ(transport->sent.size(), 4u);
  EXPECT_EQ(sleeps, kStandardWaits);
  EXPECT_EQ(err.str(), "");
}

TEST_F(PipelineTest, TransportFailureThenAnswerSucceeds) {
  transport->script = {Refused("http://api.test/a"), Answer(200, R"({"id":7})")};
  auto client = Make();
  RawMessage raw;
  ASSERT_TRUE(client->GET("/a", &raw));
  EXPECT_EQ(raw.value, R"({"id":7})");
  EXPECT_EQ(sleeps, std::vector<nanoseconds>{milliseconds(200)});
}

TEST_F(PipelineTest, OnlyTransientStatusesAreRetried) {
  const struct {
    int status;
    bool retried;
  } cases[] = {{429, true}, {500, true}, {502, true}, {503, true}, {504, true},
               {501, false}, {400, false}, {404, false}, {505, false}, {302, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    transport->sent.clear();
    transport->script = {Answer(c.status, ""), Answer(200, "")};
    auto client = Make();
    auto r = client->GET("/p");
    EXPECT_EQ(transport->sent.size(), c.retried ? 2u : 1u);
    EXPECT_EQ(r.has_value(), c.retried);
    EXPECT_TRUE(shouldRetry(c.status) == c.retried);
  }
}

TEST_F(PipelineTest, MaxRetriesBoundsTheAttemptsAndShowsInTheNotice) {
  transport->script = {Refused("http://api.test/p")};
  Settings c;
  c.MaxRetries = 1;
  c.Trace = true;
  auto client = Make(c);
  auto r = client->GET("/p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("request failed after 2 attempts: request failed: ", 0), 0u);
  EXPECT_EQ(transport->sent.size(), 2u);
  EXPECT_NE(err.str().find("Retrying after 200ms (attempt 1/1)\n"), std::string::npos);
}

TEST_F(PipelineTest, BackoffDoublesFrom200ms) {
  const struct {
    int64_t attempt;
    const char* text;
  } cases[] = {{1, "200ms"}, {2, "400ms"}, {3, "800ms"}, {4, "1.6s"}, {5, "3.2s"}, {10, "1m42.4s"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(Backoff(c.attempt)), c.text) << c.attempt;
  EXPECT_GT(Backoff(60), Backoff(36));  // saturates instead of overflowing
}

TEST_F(PipelineTest, APIErrorFromStatusAndBody) {
  const struct {
    int status;
    std::string body;
    std::string text;
    int64_t code;
    std::string message;
    std::string error_text;
  } cases[] = {
      {401, "", "API error 401", 401, "", ""},
      {404, "", "API error 404: Resource not found.", 404, "Resource not found.", ""},
      {403, "", "API error 403: Permission denied. Please check your API key.", 403,
       "Permission denied. Please check your API key.", ""},
      {500, "", "API error 500: Internal server error. Please try again later.", 500,
       "Internal server error. Please try again later.", ""},
      {403, R"({"error":"key revoked"})", "API error 403: key revoked", 403, "key revoked",
       "key revoked"},
      {400, R"({"status_code":422,"message":"bad size"})", "API error 422: bad size", 422,
       "bad size", ""},
      {500, "<html>oops</html>", "API error 500: <html>oops</html>", 500, "<html>oops</html>", ""},
      // The default is chosen by the HTTP status, not by the body's status_code.
      {404, R"({"status_code":499})", "API error 499: Resource not found.", 499,
       "Resource not found.", ""},
      {502, R"({"message":"m","error":"e"})", "API error 502: m", 502, "m", "e"},
      // A member of the wrong kind, or a JSON value that is not an object: the raw body.
      {400, R"({"message":5})", R"(API error 400: {"message":5})", 400, R"({"message":5})", ""},
      {409, "[1,2]", "API error 409: [1,2]", 409, "[1,2]", ""},
      {400, "null", "API error 400", 400, "", ""},
      {418, R"({"MESSAGE":"teapot"})", "API error 418: teapot", 418, "teapot", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    transport->script = {Answer(c.status, c.body)};
    auto client = Make();
    auto r = client->GET("/p");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
    const APIError* api = r.error().Find<APIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->StatusCode, c.code);
    EXPECT_EQ(api->Message, c.message);
    EXPECT_EQ(api->ErrorText, c.error_text);
    EXPECT_EQ(api->Error(), c.text);
  }
}

TEST_F(PipelineTest, SuccessfulAnswerHandling) {
  const struct {
    int status;
    std::string body;
    std::string error;  // "" for success
    std::string value;  // what the raw message holds afterwards
  } cases[] = {
      {200, "", "", ""},
      {204, "", "", ""},
      {200, " \n\t{\"a\": [1, 2]}\r\n ", "", "{\"a\": [1, 2]}"},
      {201, "42", "", "42"},
      {200, "  \n", "failed to unmarshal response: unexpected end of JSON input", ""},
      {200, "{\"a\":1} x", "failed to unmarshal response: ", ""},
      {299, "{\"a\":", "failed to unmarshal response: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    transport->script = {Answer(c.status, c.body)};
    auto client = Make();
    RawMessage raw;
    auto r = client->GET("/p", &raw);
    if (c.error.empty()) {
      EXPECT_TRUE(r);
      EXPECT_EQ(raw.value, c.value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
      EXPECT_TRUE(raw.empty());
    }
  }
  EXPECT_EQ(err.str(), "");
}

TEST_F(PipelineTest, WithoutTargetTheBodyIsNotLookedAt) {
  transport->script = {Answer(200, "not json at all")};
  auto client = Make();
  EXPECT_TRUE(client->GET("/p"));
  EXPECT_TRUE(client->POST("/p", nullptr, nullptr));
}

TEST_F(PipelineTest, RecordTargetIsDecodedWithFields) {
  std::string message;
  int64_t count = 0;
  json::Fields fields("EchoResponse");
  fields.String("message", &message).Int64("count", &count);

  transport->script = {Answer(200, R"({"message":"hi","count":3,"extra":true})")};
  auto client = Make();
  ASSERT_TRUE(client->GET("/p", fields));
  EXPECT_EQ(message, "hi");
  EXPECT_EQ(count, 3);

  transport->script = {Answer(200, R"({"count":"three"})")};
  auto r = client->GET("/p", fields);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("failed to unmarshal response: ", 0), 0u);
}

TEST_F(PipelineTest, RawMessageKeepsPointingIntoItsOwnBuffer) {
  // Short bodies live inside the string object itself, so a naive move would dangle.
  transport->script = {Answer(200, " 1 ")};
  auto client = Make();
  RawMessage raw;
  ASSERT_TRUE(client->GET("/p", &raw));
  RawMessage moved = std::move(raw);
  RawMessage copied = moved;
  RawMessage assigned;
  assigned = copied;
  for (const RawMessage* m : {&moved, &copied, &assigned}) {
    EXPECT_EQ(m->value, "1");
    EXPECT_GE(m->value.data(), m->buffer.data());
    EXPECT_LT(m->value.data(), m->buffer.data() + m->buffer.size());
  }
}

TEST_F(PipelineTest, UnreadableBodyOfTheFinalAnswer) {
  Response cut = Answer(404, "{\"mess");
  cut.body_error = base::Error("unexpected EOF");
  transport->script = {cut};
  auto client = Make();
  auto r = client->GET("/p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to read response body: unexpected EOF");
  EXPECT_EQ(r.error().Find<APIError>(), nullptr);
  EXPECT_EQ(err.str(), "");  // no failure report

  // A retryable answer with attempts left is simply retried: its body does not matter.
  Response busy = Answer(503, "");
  busy.body_error = base::Error("unexpected EOF");
  transport->script = {busy, Answer(200, "[]")};
  RawMessage raw;
  EXPECT_TRUE(client->GET("/p", &raw));
  EXPECT_EQ(raw.value, "[]");
}

TEST_F(PipelineTest, UnwritableBodySendsNothingAndWritesNothing) {
  Settings c;
  c.Trace = true;
  c.Dump = true;
  auto client = Make(c);
  FuncBody body([](json::Writer& w) {
    w.BeginObject().Key("lat").Float(INFINITY).EndObject();
  });
  auto r = client->POST("/p", &body);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to marshal request body: json: unsupported value: +Inf");
  EXPECT_TRUE(transport->sent.empty());
  EXPECT_EQ(ids, 0);
  EXPECT_EQ(err.str(), "");
}

TEST_F(PipelineTest, BadURLFailsAtOnceWithoutRetry) {
  Settings c;
  c.BaseURL = "http://h:abc";
  auto client = Make(c);
  auto r = client->GET("/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "failed to create request: parse \"http://h:abc/x\": invalid port \":abc\" after host");
  EXPECT_TRUE(transport->sent.empty());
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(PipelineTest, URLIsBaseFollowedByPathAsIs) {
  Settings c;
  c.BaseURL = "http://api.test:8080/v1/";
  auto client = Make(c);
  ASSERT_TRUE(client->GET("/api/items"));
  ASSERT_EQ(transport->sent.size(), 1u);
  EXPECT_EQ(transport->sent[0].req.url, "http://api.test:8080/v1//api/items");
  EXPECT_EQ(transport->sent[0].req.parsed.RequestURI(), "/v1//api/items");
}

TEST_F(PipelineTest, QueryParametersAreSortedEncodedAndEmptyOnesDropped) {
  const struct {
    std::string path;
    std::map<std::string, std::string> params;
    std::string url;
  } cases[] = {
      {"/r", {{"b", "2"}, {"a", "1"}}, "http://api.test/r?a=1&b=2"},
      {"/r", {{"page_size", ""}, {"page_token", ""}}, "http://api.test/r"},
      {"/r", {}, "http://api.test/r"},
      {"/r", {{"q", "a b&c=d/é~"}, {"empty", ""}}, "http://api.test/r?q=a+b%26c%3Dd%2F%C3%A9~"},
      {"/r?x=1", {{"y", "2"}}, "http://api.test/r?x=1?y=2"},
      {"/r", {{"B", "1"}, {"a", "2"}, {"_", "3"}}, "http://api.test/r?B=1&_=3&a=2"},
  };
  auto client = Make();
  for (const auto& c : cases) {
    transport->sent.clear();
    ASSERT_TRUE(client->GETWithQuery(c.path, c.params));
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(transport->sent[0].req.url, c.url);
    EXPECT_EQ(transport->sent[0].req.method, "GET");
  }
}

TEST_F(PipelineTest, HeadersOfEveryRequest) {
  Settings c;
  c.APIKey = "key-1234567";
  c.UserAgent = "quaylock v1.0.6/abc1234";
  auto client = Make(c);
  FuncBody body([](json::Writer& w) { w.BeginObject().Key("a").Int(1).EndObject(); });
  ASSERT_TRUE(client->POST("/p", &body));
  ASSERT_TRUE(client->POST("/p", nullptr));

  const Headers want = {{"Accept", {"application/json"}},
                        {"Content-Type", {"application/json"}},
                        {"User-Agent", {"quaylock v1.0.6/abc1234"}},
                        {"X-Api-Key", {"key-1234567"}},
                        {"X-Request-Id", {"req-1"}}};
  ASSERT_EQ(transport->sent.size(), 2u);
  EXPECT_EQ(transport->sent[0].req.header, want);
  EXPECT_EQ(transport->sent[0].req.method, "POST");
  EXPECT_EQ(transport->sent[0].body, std::optional<std::string>(R"({"a":1})"));
  EXPECT_EQ(transport->sent[1].body, std::nullopt);  // no body at all, not an empty one
  EXPECT_EQ(GetHeader(transport->sent[1].req.header, "X-Request-ID"), "req-2");

  // Without a key there is no key header at all.
  Settings nokey;
  auto anonymous = Make(nokey);
  ASSERT_TRUE(anonymous->GET("/p"));
  EXPECT_EQ(transport->sent.back().req.header.count("X-Api-Key"), 0u);
  EXPECT_EQ(GetHeader(transport->sent.back().req.header, "User-Agent"), "quaylock/dev");
}

TEST_F(PipelineTest, EveryAttemptGetsAFreshVersion4UUID) {
  transport->script = {Answer(503, ""), Answer(502, ""), Answer(200, "")};
  Settings c;
  c.BaseURL = "http://api.test";
  c.HTTPClient = transport;
  Services s;  // the real generator
  s.diagnostics = &err;
  s.sleep = [](nanoseconds) {};
  auto client = NewClient(c, s);
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->GET("/p"));

  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  ASSERT_EQ(transport->sent.size(), 3u);
  for (const auto& s : transport->sent) {
    std::string id = GetHeader(s.req.header, "X-Request-Id");
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 3u);
}

// The exact standard error of a traced, dumped call: a 503, then a 404 with a body.
TEST_F(PipelineTest, TraceDumpAndFailureReportInOrder) {
  transport->script = {
      Answer(503, "", {{"Retry-After", {"1"}}}),
      Answer(404, R"({"message":"no such reservation"})",
             {{"Content-Type", {"application/json"}}, {"Set-Cookie", {"a=1", "b=2"}}})};
  Settings c;
  c.BaseURL = "http://127.0.0.1:8080";
  c.APIKey = "abcdefghij";
  c.UserAgent = "quaylock v1.0.6/abc1234";
  c.Trace = true;
  c.Dump = true;
  auto client = Make(c);
  FuncBody body([](json::Writer& w) { w.BeginObject().Key("note").String("a b").EndObject(); });
  auto r = client->POST("/api/r/1", &body);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API error 404: no such reservation");

  const std::string want =
    "X-Request-ID: req-1\n"
    "=== Curl Command ===\n"
    "curl -X POST -H Accept: application/json -H Content-Type: application/json "
    "-H User-Agent: quaylock v1.0.6/abc1234 -H X-Api-Key: abc****hij -H X-Request-Id: req-1 "
    "-d {\"note\":\"a b\"} \"http://127.0.0.1:8080/api/r/1\"\n"
    "\n"
    "=== HTTP Request ===\n"
    "POST /api/r/1 HTTP/1.1\r\n"
    "Host: 127.0.0.1:8080\r\n"
    "User-Agent: quaylock v1.0.6/abc1234\r\n"
    "Content-Length: 14\r\n"
    "Accept: application/json\r\n"
    "Content-Type: application/json\r\n"
    "X-Api-Key: abc****hij\r\n"
    "X-Request-Id: req-1\r\n"
    "Accept-Encoding: gzip\r\n"
    "\r\n"
    "{\"note\":\"a b\"}\n"
    "=== HTTP Response ===\n"
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Retry-After: 1\r\n"
    "\r\n"
    "\n"
    "Retrying after 200ms (attempt 1/3)\n"
    "X-Request-ID: req-2\n"
    "=== Curl Command ===\n"
    "curl -X POST -H Accept: application/json -H Content-Type: application/json "
    "-H User-Agent: quaylock v1.0.6/abc1234 -H X-Api-Key: abc****hij -H X-Request-Id: req-2 "
    "-d {\"note\":\"a b\"} \"http://127.0.0.1:8080/api/r/1\"\n"
    "\n"
    "=== HTTP Request ===\n"
    "POST /api/r/1 HTTP/1.1\r\n"
    "Host: 127.0.0.1:8080\r\n"
    "User-Agent: quaylock v1.0.6/abc1234\r\n"
    "Content-Length: 14\r\n"
    "Accept: application/json\r\n"
    "Content-Type: application/json\r\n"
    "X-Api-Key: abc****hij\r\n"
    "X-Request-Id: req-2\r\n"
    "Accept-Encoding: gzip\r\n"
    "\r\n"
    "{\"note\":\"a b\"}\n"
    "=== HTTP Response ===\n"
    "HTTP/1.1 404 Not Found\r\n"
    "Content-Type: application/json\r\n"
    "Set-Cookie: a=1\r\n"
    "Set-Cookie: b=2\r\n"
    "\r\n"
    "{\"message\":\"no such reservation\"}\n"
    "\n"
    "=== REQUEST FAILED - DUMPING DEBUG INFO ===\n"
    "X-Request-ID: req-2\n"
    "\n"
    "=== Curl Command ===\n"
    "curl -X POST -H Accept: application/json -H Content-Type: application/json "
    "-H User-Agent: quaylock v1.0.6/abc1234 -H X-Api-Key: abc****hij "
    "-H X-Request-Id: req-2 -d {\"note\":\"a b\"} \"http://127.0.0.1:8080/api/r/1\"\n"
    "\n"
    "=== Request Details ===\n"
    "POST http://127.0.0.1:8080/api/r/1 HTTP/1.1\n"
    "Headers:\n"
    "  Accept: application/json\n"
    "  Content-Type: application/json\n"
    "  User-Agent: quaylock v1.0.6/abc1234\n"
    "  X-Api-Key: abc****hij\n"
    "  X-Request-Id: req-2\n"
    "Body:\n"
    "{\"note\":\"a b\"}\n"
    "\n"
    "=== Response Details ===\n"
    "Status: 404 Not Found\n"
    "Headers:\n"
    "  Content-Type: application/json\n"
    "  Set-Cookie: a=1\n"
    "  Set-Cookie: b=2\n"
    "Body:\n"
    "{\"message\":\"no such reservation\"}\n"
    "=== END DEBUG INFO ===\n"
    "\n";
  EXPECT_EQ(err.str(), want);
}

TEST_F(PipelineTest, FailureReportForBodylessPostAndEmptyAnswer) {
  transport->script = {Answer(409, "")};
  Settings c;
  c.APIKey = "short";
  c.Dump = true;
  auto client = Make(c);
  auto r = client->POST("/api/r/1/pickups", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API error 409");
  // With --dump the attempt's curl line comes first, then again inside the report.
  EXPECT_EQ(err.str(),
    "=== Curl Command ===\n"
    "curl -X POST -H Accept: application/json -H Content-Type: application/json "
    "-H User-Agent: quaylock/dev -H X-Api-Key: ***** -H X-Request-Id: req-1 "
    "\"http://api.test/api/r/1/pickups\"\n\n"
    "\n=== REQUEST FAILED - DUMPING DEBUG INFO ===\n"
    "X-Request-ID: req-1\n\n"
    "=== Curl Command ===\n"
    "curl -X POST -H Accept: application/json -H Content-Type: application/json "
    "-H User-Agent: quaylock/dev -H X-Api-Key: ***** -H X-Request-Id: req-1 "
    "\"http://api.test/api/r/1/pickups\"\n\n"
    "=== Request Details ===\n"
    "POST http://api.test/api/r/1/pickups HTTP/1.1\n"
    "Headers:\n"
    "  Accept: application/json\n"
    "  Content-Type: application/json\n"
    "  User-Agent: quaylock/dev\n"
    "  X-Api-Key: *****\n"
    "  X-Request-Id: req-1\n"
    "\n"
    "=== Response Details ===\n"
    "Status: 409 Conflict\n"
    "Headers:\n"
    "Body:\n"
    "\n"
    "=== END DEBUG INFO ===\n\n");
}

TEST_F(PipelineTest, TracedTransportFailuresShowEveryAttempt) {
  transport->script = {Refused("http://api.test/p")};
  Settings c;
  c.Trace = true;
  auto client = Make(c);
  ASSERT_FALSE(client->GET("/p"));
  const std::string& out = err.str();
  for (const char* line : {"X-Request-ID: req-1\n", "Retrying after 200ms (attempt 1/3)\n",
                           "X-Request-ID: req-2\n", "Retrying after 400ms (attempt 2/3)\n",
                           "X-Request-ID: req-3\n", "Retrying after 800ms (attempt 3/3)\n",
                           "X-Request-ID: req-4\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  EXPECT_LT(out.find("req-1"), out.find("Retrying after 200ms"));
  EXPECT_LT(out.find("Retrying after 800ms"), out.find("req-4"));
  // Requests are traced; no answer came, so no response trace.
  EXPECT_EQ(out.find("=== HTTP Response ==="), std::string::npos);
  EXPECT_NE(out.find("=== HTTP Request ===\nGET /p HTTP/1.1\r\n"), std::string::npos);
}

TEST(NewClientTest, SettingsAndDefaults) {
  Settings empty;
  auto r = NewClient(empty);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "base URL is required");

  auto transport = std::make_shared<FakeTransport>();
  Settings c;
  c.BaseURL = "http://x";
  c.HTTPClient = transport;
  c.MaxRetries = 5;
  auto client = NewClient(c);
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->settings().UserAgent, "quaylock/dev");
  EXPECT_EQ((*client)->settings().MaxRetries, 5);
  EXPECT_EQ((*client)->settings().Timeout, nanoseconds(0));
  EXPECT_EQ((*client)->settings().HTTPClient, transport);
}

}  // namespace
}  // namespace quaylock::client
