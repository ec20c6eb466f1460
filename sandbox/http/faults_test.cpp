// The fault rules of /_sandbox/faults over real HTTP: a server on a free loopback port in this
// process, spoken to with an httplib client and, for the cut connections, a bare socket.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "base/api_path.h"
#include "json/json.h"
#include "sandbox/http/server.h"

namespace quaylock::sandbox {
namespace {

const std::string kApi(base::kAPIPrefix);
const std::string kEcho = kApi + "/echo";

std::string Text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m ? m->text : "";
}

class SandboxFaults : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }
  void TearDown() override { Stop(); }

  void Start(ServerOptions o) {
    o.api_keys = {"key-one"};
    o.machines = 20;
    server_ = std::make_unique<Server>(o, [] { return int64_t{1700000000}; }, nullptr);
    Result<int> port = server_->Bind();
    ASSERT_TRUE(port.has_value()) << port.error().message();
    port_ = *port;
    thread_ = std::thread([this] { (void)server_->Serve(); });
  }

  void Stop() {
    if (!server_) return;
    server_->Stop();
    thread_.join();
    server_.reset();
  }

  void Restart(ServerOptions o) {
    Stop();
    Start(std::move(o));
  }

  httplib::Result Send(const std::string& method, const std::string& path,
                       const std::string& body = "") {
    httplib::Client cli("127.0.0.1", port_);
    httplib::Headers h{{"X-API-Key", "key-one"}};
    if (method == "GET") return cli.Get(path, h);
    if (method == "DELETE") return cli.Delete(path, h);
    if (method == "HEAD") return cli.Head(path, h);
    return cli.Post(path, h, body, "application/json");
  }

  // The status of a request, 0 when it got no answer.
  int StatusOf(const std::string& method, const std::string& path) {
    httplib::Result r = Send(method, path, method == "POST" ? R"({"message":"x"})" : "");
    return r ? r->status : 0;
  }

  json::Value Call(const std::string& method, const std::string& path, int status,
                   const std::string& body = "") {
    httplib::Result r = Send(method, path, body);
    EXPECT_TRUE(r) << method << " " << path;
    if (!r) return {};
    EXPECT_EQ(r->status, status) << method << " " << path << ": " << r->body;
    Result<json::Value> v = json::Parse(r->body);
    EXPECT_TRUE(v.has_value()) << r->body;
    return v ? *v : json::Value{};
  }

  // Adds a rule and returns its id.
  std::string AddRule(const std::string& rule) {
    return Text(Call("POST", "/_sandbox/faults", 201, rule), "id");
  }

  // The newest logged request that fault rule `id` took, once there is one: a worker logs a
  // request just after its answer is written, so the client may read the answer first.
  json::Value Logged(const std::string& id) {
    json::Value log;
    for (int i = 0; i < 200; ++i) {
      log = Call("GET", "/_sandbox/requests?limit=1&fault=" + id, 200);
      if (log.Find("requests") && !log.Find("requests")->items.empty()) return log.Find("requests")->items[0];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  // How many logged requests `query` selects, once there are `want` (or after a while).
  size_t CountLogged(const std::string& query, size_t want) {
    size_t n = 0;
    for (int i = 0; i < 200 && n < want; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      json::Value log = Call("GET", "/_sandbox/requests?" + query, 200);
      n = log.Find("requests") ? log.Find("requests")->items.size() : 0;
    }
    return n;
  }

  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(SandboxFaults, EachAnswerForItsCountThenNormal) {
  struct Case {
    std::string rule;
    std::string method, path;  // a request the rule takes
    int status;
    std::string error, retry_after;
  } cases[] = {
      {R"({"answer":429,"count":2})", "POST", kEcho, 429, "too_many_requests", "1"},
      {R"({"answer":429,"retry_after":7,"count":2})", "POST", kEcho, 429, "too_many_requests", "7"},
      {R"({"answer":500,"count":2})", "POST", kEcho, 500, "internal_error", ""},
      {R"({"answer":502,"count":2,"method":"GET"})", "GET", kApi + "/machines/m-12345", 502,
       "bad_gateway", ""},
      {R"({"answer":503,"count":2,"path":")" + kApi + R"(/machines/*"})", "GET",
       kApi + "/machines/m-12345", 503, "service_unavailable", ""},
      {R"({"answer":504,"count":2,"path":")" + kApi + R"(/reservations/**"})", "GET",
       kApi + "/reservations", 504, "gateway_timeout", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const std::string id = AddRule(c.rule);
    for (int i = 0; i < 2; ++i) {
      httplib::Result r = Send(c.method, c.path, c.method == "POST" ? R"({"message":"x"})" : "");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->get_header_value("Retry-After"), c.retry_after);
      Result<json::Value> body = json::Parse(r->body);
      ASSERT_TRUE(body.has_value()) << r->body;
      EXPECT_EQ(Text(*body, "status_code"), std::to_string(c.status));
      EXPECT_EQ(Text(*body, "error"), c.error);
    }
    EXPECT_EQ(CountLogged("fault=" + id + "&status=" + std::to_string(c.status), 2), 2u);
    // Used up, the rule is gone and the same request is answered as ever.
    EXPECT_EQ(StatusOf(c.method, c.path), 200);
    EXPECT_TRUE(Call("GET", "/_sandbox/faults", 200).Find("faults")->items.empty());
  }
}

TEST_F(SandboxFaults, OnlyMatchingMethodsAndPathsAreTaken) {
  AddRule(R"({"answer":503,"method":"POST","path":")" + kApi + R"(/reservations/*/pickups"})");
  AddRule(R"({"answer":502,"method":"GET","path":")" + kApi + R"(/machines/**"})");
  struct Case {
    std::string method, path;
    int status;
  } cases[] = {
      {"POST", kApi + "/reservations/res-1/pickups", 503},
      {"GET", kApi + "/reservations/res-1/pickups", 405},      // not POST: routed as ever
      {"POST", kApi + "/reservations/res-1/dropoffs", 404},    // another last segment
      {"POST", kApi + "/reservations/a/b/pickups", 404},       // * is one segment
      {"GET", kApi + "/machines/m-12345", 502},                // ** is any rest ...
      {"GET", kApi + "/machines", 502},                        // ... none included
      {"HEAD", kApi + "/machines/m-12345", 502},               // GET takes HEAD, as routes do
      {"POST", kApi + "/machines/search", 400},                // not GET: its body refused
      {"POST", kEcho, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusOf(c.method, c.path), c.status) << c.method << " " << c.path;
  }
}

TEST_F(SandboxFaults, TheFirstRuleThatTakesARequestDecides) {
  const std::string first = AddRule(R"({"answer":500,"count":1})");
  AddRule(R"({"answer":502})");
  AddRule(R"({"answer":503})");
  EXPECT_EQ(StatusOf("POST", kEcho), 500);
  EXPECT_EQ(StatusOf("POST", kEcho), 502);
  // A rate that draws against a request lets the next rule have it.
  Call("DELETE", "/_sandbox/faults", 200);
  AddRule(R"({"answer":500,"rate":0})");
  AddRule(R"({"answer":504})");
  EXPECT_EQ(StatusOf("POST", kEcho), 504);
}

// A rule's rate and --fail-rate draw from one generator of the seed, in arrival order.
TEST_F(SandboxFaults, RatesFollowTheSeed) {
  auto statuses = [this](uint64_t seed, bool shorthand) {
    ServerOptions o;
    o.seed = seed;
    if (shorthand) o.fail_rate = 0.5;
    Restart(o);
    if (!shorthand) AddRule(R"({"answer":503,"rate":0.5})");
    std::string out;
    for (int i = 0; i < 24; ++i) {
      const int s = StatusOf("POST", kEcho);
      out += s == 503 ? 'F' : s == 200 ? '.' : '?';
    }
    return out;
  };
  for (bool shorthand : {false, true}) {
    SCOPED_TRACE(shorthand ? "--fail-rate" : "rule");
    const std::string first = statuses(7, shorthand);
    EXPECT_EQ(statuses(7, shorthand), first);
    EXPECT_NE(first.find('F'), std::string::npos) << first;
    EXPECT_NE(first.find('.'), std::string::npos) << first;
    EXPECT_EQ(first.find('?'), std::string::npos) << first;
  }
}

TEST_F(SandboxFaults, DelaysComeBeforeTheAnswer) {
  struct Case {
    std::string rule;
    int status;
    bool injected;
  } cases[] = {
      {R"({"delay_ms":150,"count":1})", 200, false},
      {R"({"delay_ms":150,"answer":503,"count":1})", 503, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const std::string id = AddRule(c.rule);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StatusOf("POST", kEcho), c.status);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    const json::Value e = Logged(id);
    ASSERT_NE(e.Find("injected"), nullptr) << "nothing logged for " << id;
    EXPECT_EQ(e.Find("injected")->boolean, c.injected);
    EXPECT_GE(std::stod(Text(e, "latency_ms")), 150);
  }
}

// What a client reads from a request the sandbox cuts: the bytes it got and recv's errno at
// the end (0: an orderly close).
struct Received {
  std::string bytes;
  int error = 0;
};

Received Exchange(int port, const std::string& request) {
  Received got;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval wait{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    got.error = errno;
    ::close(fd);
    return got;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      got.bytes.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0) got.error = errno;
    break;
  }
  ::close(fd);
  return got;
}

TEST_F(SandboxFaults, CutConnectionsAnswerNothingAndAreLogged) {
  struct Case {
    std::string answer;
    int error;  // as recv sees the end
    std::string note;
  } cases[] = {
      {"drop", 0, "connection closed with no answer (simulated)"},
      {"reset", ECONNRESET, "connection reset with no answer (simulated)"},
  };
  const std::string request = "GET " + kApi + "/machines/m-12345 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "X-API-Key: key-one\r\nConnection: close\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const std::string id = AddRule(R"({"answer":")" + c.answer + R"(","count":1})");
    const Received got = Exchange(port_, request);
    EXPECT_EQ(got.bytes, "");
    EXPECT_EQ(got.error, c.error) << std::strerror(got.error);
    const json::Value e = Logged(id);
    EXPECT_EQ(Text(e, "status"), "0");
    ASSERT_NE(e.Find("injected"), nullptr) << "nothing logged for " << id;
    EXPECT_TRUE(e.Find("injected")->boolean);
    EXPECT_EQ(Text(e, "note"), c.note);
    // The next connection is answered.
    EXPECT_TRUE(Exchange(port_, request).bytes.starts_with("HTTP/1.1 200 ")) << c.answer;
  }
}

TEST_F(SandboxFaults, OperatorPathsAndTheConsoleAreNeverFaulted) {
  AddRule(R"({"answer":"reset"})");
  AddRule(R"({"answer":503,"path":"/_sandbox/**"})");
  for (const char* path : {"/", "/_sandbox/console.js", "/openapi.json", "/_sandbox/faults",
                           "/_sandbox/requests", "/_sandbox/settings", "/_sandbox/health"}) {
    EXPECT_EQ(StatusOf("GET", path), 200) << path;
  }
  EXPECT_EQ(StatusOf("POST", kEcho), 0);
  Call("DELETE", "/_sandbox/faults", 200);
  EXPECT_EQ(StatusOf("POST", kEcho), 200);
}

TEST_F(SandboxFaults, RulesAreListedAndRemoved) {
  httplib::Result made = Send(
      "POST", "/_sandbox/faults",
      R"({"method":"GET","path":"/x/*","answer":429,"retry_after":3,"delay_ms":5,"count":4})");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, 201);
  EXPECT_EQ(made->body, R"({"id":"f-1","method":"GET","path":"/x/*","answer":429,"retry_after":3,)"
                        R"("delay_ms":5,"count":4})");
  AddRule(R"({"answer":"drop","rate":0.25})");
  AddRule(R"({"delay_ms":10})");

  auto ids = [this] {
    std::string out;
    const json::Value list = Call("GET", "/_sandbox/faults", 200);
    for (const json::Value& r : list.Find("faults")->items) {
      out += Text(r, "id") + " ";
    }
    return out;
  };
  EXPECT_EQ(ids(), "f-1 f-2 f-3 ");
  EXPECT_EQ(Text(Call("DELETE", "/_sandbox/faults/f-2", 200), "removed"), "f-2");
  EXPECT_EQ(ids(), "f-1 f-3 ");
  Call("DELETE", "/_sandbox/faults/f-2", 404);
  Call("DELETE", "/_sandbox/faults", 200);
  EXPECT_EQ(ids(), "");
  // Ids are never given twice.
  EXPECT_EQ(AddRule(R"({"answer":500})"), "f-4");
}

TEST_F(SandboxFaults, RefusesRulesThatSayNothingClear) {
  const char* bad[] = {
      R"({"answer":418})",
      R"({"answer":"503"})",
      R"({"answer":"hang"})",
      R"({})",
      R"({"delay_ms":0})",
      R"({"answer":503,"count":0})",
      R"({"answer":503,"count":2,"rate":0.5})",
      R"({"answer":503,"rate":1.5})",
      R"({"answer":503,"retry_after":2})",
      R"({"answer":429,"retry_after":-1})",
      R"({"answer":503,"delay_ms":600001})",
      R"({"answer":503,"path":"x/y"})",
      R"({"answer":503,"path":"/a/**/b"})",
      R"({"answer":503,"method":"get"})",
      R"({"answer":503,"cuont":2})",
      R"([])",
  };
  for (const char* body : bad) Call("POST", "/_sandbox/faults", 400, body);
  EXPECT_TRUE(Call("GET", "/_sandbox/faults", 200).Find("faults")->items.empty());
}

TEST_F(SandboxFaults, TheShorthandsStandBeneathTheRules) {
  ServerOptions o;
  o.fail_rate = 1;
  o.latency_ms = 100;
  Restart(o);
  // Requests that no rule takes meet --fail-rate and --latency, and the log names the rate.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(StatusOf("POST", kEcho), 503);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(CountLogged("fault=fail-rate&status=503", 1), 1u);
  // A rule's decision is the whole of it: a delay-only rule lets the request through.
  const std::string id = AddRule(R"({"delay_ms":1,"method":"POST"})");
  EXPECT_EQ(StatusOf("POST", kEcho), 200);
  EXPECT_EQ(CountLogged("fault=" + id + "&status=200", 1), 1u);
  EXPECT_EQ(StatusOf("GET", kApi + "/machines/m-12345"), 503);
  // The console's settings change them while the sandbox runs.
  Call("POST", "/_sandbox/settings", 200, R"({"fail_rate":0,"latency_ms":0})");
  EXPECT_EQ(StatusOf("GET", kApi + "/machines/m-12345"), 200);
}

}  // namespace
}  // namespace quaylock::sandbox
