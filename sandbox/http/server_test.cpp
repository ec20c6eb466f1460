// The sandbox over real HTTP: a server on a free loopback port in this process, spoken to
// with an httplib client.

#include "sandbox/http/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "json/json.h"
#include "sandbox/routes/api.h"
#include "support/net.h"

namespace quaylock::sandbox {
namespace {

using testing_support::RawExchange;

constexpr int64_t kStart = 1700000000;  // 2023-11-14T22:13:20Z
const std::string kApi(base::kAPIPrefix);
const std::string kHelpPackaging = R"({"width":300,"height":300,"depth":300,"weight":2000,)"
                                   R"("cooling_required":false,"heating_required":false})";

// The member `key` of object `v`, or an empty value.
json::Value Get(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m ? *m : json::Value{};
}

bool Has(const json::Value& v, std::string_view key) { return v.Find(key) != nullptr; }

json::Value ParseJson(const std::string& text) {
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value{};
}

// Sends `raw` on a fresh loopback connection and returns all the server answers until it
// closes the connection, for requests that a client library would not send.
class SandboxHttp : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }
  void TearDown() override { Stop(); }

  void Start(ServerOptions o) {
    o.api_keys = {"key-one", "key-two"};
    o.machines = 40;
    o.examples = false;  // these tests count every reservation and cell they make
    server_ = std::make_unique<Server>(
        o, [this] { return now_.load(); }, &log_);
    Result<int> port = server_->Bind();
    ASSERT_TRUE(port.has_value()) << port.error().message();
    port_ = *port;
    thread_ = std::thread([this] { served_ = server_->Serve(); });
  }

  void Stop() {
    if (!server_) return;
    server_->Stop();
    thread_.join();
    EXPECT_TRUE(served_.has_value());
    server_.reset();
  }

  httplib::Result Send(const std::string& method, const std::string& path,
                       const std::string& body = "", const char* key = "key-one",
                       httplib::Headers headers = {}) {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_url_encode(false);  // paths go out exactly as written here
    if (key != nullptr) headers.emplace("X-API-Key", key);
    if (method == "GET") return cli.Get(path, headers);
    if (method == "PUT") return cli.Put(path, headers, body, "application/json");
    if (method == "DELETE") return cli.Delete(path, headers);
    return cli.Post(path, headers, body, "application/json");
  }

  // The answer's JSON after checking its status.
  json::Value Call(const std::string& method, const std::string& path, int status,
                   const std::string& body = "", const char* key = "key-one") {
    httplib::Result res = Send(method, path, body, key);
    EXPECT_TRUE(res) << method << " " << path;
    if (!res) return {};
    EXPECT_EQ(res->status, status) << method << " " << path << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return ParseJson(res->body);
  }

  std::string CreateBody(const std::string& order, const std::string& extra = "") {
    return R"({"machine_id":"m-12345","platform_order_id":")" + order + R"(","packaging":)" +
           kHelpPackaging + extra + "}";
  }

  std::atomic<int64_t> now_{kStart};
  base::StringOutput log_;  // written by the server under its own lock
  std::unique_ptr<Server> server_;
  std::thread thread_;
  Result<> served_;
  int port_ = 0;
};

TEST_F(SandboxHttp, RefusesRequestsWithoutAKnownKey) {
  const std::string kMissing =
      R"({"status_code":403,"message":"missing API key: send it in the X-API-Key header",)"
      R"("error":"forbidden"})";
  struct Case {
    const char* key;
    std::string path;
    std::string body;
  } cases[] = {
      {nullptr, kApi + "/echo", kMissing},
      {"", kApi + "/echo", kMissing},
      {"key-on", kApi + "/echo",
       R"({"status_code":403,"message":"invalid API key","error":"forbidden"})"},
      {"KEY-ONE", "/no/such/route",
       R"({"status_code":403,"message":"invalid API key","error":"forbidden"})"},
  };
  for (const Case& c : cases) {
    httplib::Result res = Send("POST", c.path, R"({"message":"hi"})", c.key);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->body, c.body) << (c.key ? c.key : "(no key)");
  }
  // The second platform's key is as good as the first.
  Call("POST", kApi + "/echo", 200, R"({"message":"hi"})", "key-two");
}

TEST_F(SandboxHttp, AnswersJsonErrorsForUnknownResourcesAndRoutes) {
  struct Case {
    std::string method, path;
    int status;
    std::string message;
  } cases[] = {
      {"GET", kApi + "/reservations/res-nope", 404, "reservation res-nope not found"},
      {"POST", kApi + "/reservations/res-nope/dropoffs", 404, "reservation res-nope not found"},
      {"POST", kApi + "/reservations/res-nope/open-door", 404, "reservation res-nope not found"},
      {"GET", kApi + "/machines/m-00000", 404, "machine m-00000 not found"},
      // An encoded slash stays inside its identifier.
      {"GET", kApi + "/reservations/a%2Fb", 404, "reservation a/b not found"},
      {"POST", kApi + "/reservations//pickups", 404, "reservation  not found"},
      {"GET", "/api/delivery/external/v2/echo", 404, "no route for /api/delivery/external/v2/echo"},
      {"GET", kApi + "/reservations/r/unknown", 404,
       "no route for " + kApi + "/reservations/r/unknown"},
      {"PUT", kApi + "/echo", 405, "method PUT is not allowed here; use POST"},
      {"GET", kApi + "/reservations/r/dropoffs", 405, "method GET is not allowed here; use POST"},
      {"GET", kApi + "/machines/search", 405, "method GET is not allowed here; use POST"},
      {"PUT", kApi + "/reservations", 405, "method PUT is not allowed here; use GET, POST"},
      {"GET", kApi + "/reservations/res%zz", 400, "malformed percent-encoding in path"},
  };
  for (const Case& c : cases) {
    httplib::Result res = Send(c.method, c.path, "{}");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
    json::Value body = ParseJson(res->body);
    EXPECT_EQ(Get(body, "status_code").text, std::to_string(c.status)) << c.path;
    EXPECT_EQ(Get(body, "message").text, c.message) << c.path;
    if (c.status == 405) {
      EXPECT_EQ(Get(body, "error").text, "method_not_allowed");
      EXPECT_FALSE(res->get_header_value("Allow").empty());
    }
  }
  httplib::Result res = Send("GET", kApi + "/reservations/res-nope");
  ASSERT_TRUE(res);
  EXPECT_EQ(
      res->body,
      R"({"status_code":404,"message":"reservation res-nope not found","error":"not_found"})");
}

TEST_F(SandboxHttp, MalformedEscapesInAnyPathGetTheSame400) {
  const std::string kBadEscape = R"({"status_code":400,"message":"malformed percent-encoding in path",)"
                                 R"("error":"bad_request"})";
  const struct {
    std::string method, path;
  } cases[] = {
      {"GET", kApi + "/reservations/res%zz"},
      {"POST", kApi + "/reservations/res%4/dropoffs"},
      {"GET", kApi + "/machines/m%"},
      {"GET", "/_sandbox/machines/m%zz"},
      {"POST", "/_sandbox/machines/m-12345/cells/c%G1/block"},
      {"GET", "/_sandbox/%"},
  };
  for (const auto& c : cases) {
    httplib::Result res = Send(c.method, c.path, "{}");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 400) << c.method << " " << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.path;
    EXPECT_EQ(res->body, kBadEscape) << c.method << " " << c.path;
  }
}

TEST_F(SandboxHttp, RefusesMalformedBodiesAndQueries) {
  const std::string res = kApi + "/reservations";
  struct Case {
    std::string method, path, body, message;
  } cases[] = {
      {"POST", kApi + "/echo", "not json", "request body is not valid JSON: "},
      {"POST", kApi + "/echo", "", "request body is not valid JSON: "},
      {"POST", kApi + "/echo", "[]", "request body must be a JSON object"},
      {"POST", kApi + "/echo", "{}", "message is required"},
      {"POST", kApi + "/echo", R"({"message":5})", "message must be a string"},
      {"POST", res, R"({"machine_id":"m-12345","platform_order_id":"o"})", "packaging is required"},
      {"POST", res, R"({"machine_id":"m-12345","platform_order_id":"o","packaging":"big"})",
       "packaging must be an object"},
      {"POST", res, R"({"machine_id":"m-12345","platform_order_id":"o","packaging":{"width":"3"}})",
       "packaging.width must be a number"},
      {"POST", res, CreateBody("o", R"(,"eta_minutes":1.5)"), "eta_minutes must be a whole number"},
      {"POST", res, R"({"platform_order_id":"o","packaging":{}})", "machine_id is required"},
      {"POST", res,
       R"({"machine_id":"m-12345","platform_order_id":"o","packaging":{"widht":3,"height":3,"depth":3,"weight":3}})",
       "packaging.width is required"},
      {"POST", kApi + "/machines/search", "{}", "latitude is required"},
      {"POST", kApi + "/machines/search", R"({"latitude":1,"longitude":2,"radius":3,"limit":"5"})",
       "limit must be a whole number"},
      {"POST", kApi + "/maintenances",
       R"({"machine_id":"m-12345","notes":"x","block_cell_immediately":"yes"})",
       "block_cell_immediately must be true or false"},
      {"GET", res + "?page_size=ten", "", "page_size must be a whole number"},
      {"GET", res + "?created_after=", "", "created_after must be a whole number"},
      {"GET", res + "?page_token=bad%21", "", "invalid page_token"},
      {"GET", res + "?page_size=%G0", "", "malformed query string"},
  };
  for (const Case& c : cases) {
    httplib::Result r = Send(c.method, c.path, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.path << " " << c.body;
    json::Value body = ParseJson(r->body);
    EXPECT_EQ(Get(body, "status_code").text, "400");
    EXPECT_EQ(Get(body, "error").text, "bad_request");
    EXPECT_TRUE(Get(body, "message").text.starts_with(c.message))
        << c.body << " gave " << Get(body, "message").text;
  }
}

TEST_F(SandboxHttp, FullLifecycle) {
  json::Value created =
      Call("POST", kApi + "/reservations", 201,
           CreateBody("order-67890",
                      R"(,"notes":"Fragile items","eta_minutes":30,"grace_period_pickup":60)"));
  const std::string id = Get(created, "reservation_id").text;
  ASSERT_TRUE(id.starts_with("res-")) << id;
  EXPECT_EQ(Get(created, "status").text, "PENDING");
  EXPECT_EQ(Get(created, "machine_id").text, "m-12345");
  EXPECT_EQ(Get(Get(created, "cell"), "size").text, "M");
  EXPECT_EQ(Get(created, "notes").text, "Fragile items");
  EXPECT_EQ(Get(created, "eta_minutes").text, "30");
  EXPECT_EQ(Get(created, "grace_period_pickup").text, "60");
  EXPECT_FALSE(Has(created, "webhook_url"));
  EXPECT_EQ(Get(created, "created_at").text, "2023-11-14T22:13:20Z");
  EXPECT_TRUE(std::regex_match(Get(created, "dropoff_code").text, std::regex("[0-9]{6}")));
  EXPECT_TRUE(std::regex_match(Get(created, "pickup_code").text, std::regex("[0-9]{6}")));

  // A retried create (the same body) is answered 200 with the same reservation.
  json::Value again = Call(
      "POST", kApi + "/reservations", 200,
      CreateBody("order-67890",
                 R"(,"notes":"Fragile items","eta_minutes":30,"grace_period_pickup":60)"));
  EXPECT_EQ(Get(again, "reservation_id").text, id);

  const std::string path = kApi + "/reservations/" + id;
  EXPECT_EQ(Get(Call("GET", path, 200), "status").text, "PENDING");
  Call("GET", path, 404, "", "key-two");  // another platform's reservation

  json::Value door = Call("POST", path + "/open-door", 200, "{}");
  EXPECT_EQ(Get(door, "door_opened").boolean, true);
  EXPECT_EQ(Get(door, "cell_id").text, Get(Get(created, "cell"), "cell_id").text);
  EXPECT_FALSE(Has(door, "reason"));
  door = Call("POST", path + "/open-door", 200,
              R"({"reason":"Customer reported access code not working"})");
  EXPECT_EQ(Get(door, "reason").text, "Customer reported access code not working");
  Call("POST", path + "/open-door", 400, R"({"reason":3})");
  Call("POST", path + "/pickups", 409);

  now_ += 600;
  json::Value dropped = Call("POST", path + "/dropoffs", 200);
  EXPECT_EQ(Get(dropped, "status").text, "DROPPED_OFF");
  EXPECT_EQ(Get(dropped, "dropped_off_at").text, "2023-11-14T22:23:20Z");
  EXPECT_EQ(Get(Get(dropped, "cell"), "cell_id").text, Get(Get(created, "cell"), "cell_id").text);
  json::Value conflict = Call("POST", path + "/deletes", 409);
  EXPECT_EQ(Get(conflict, "message").text,
            "cannot cancel reservation " + id + ": status is DROPPED_OFF, not PENDING");
  EXPECT_EQ(Get(conflict, "error").text, "conflict");

  json::Value picked = Call("POST", path + "/pickups", 200);
  EXPECT_EQ(Get(picked, "status").text, "PICKED_UP");
  EXPECT_EQ(Get(picked, "pickup_grace_ends_at").text, "2023-11-14T23:23:20Z");
  Call("POST", path + "/abandons", 409);
  Call("POST", path + "/open-door", 200);

  json::Value list = Call("GET", kApi + "/reservations", 200);
  ASSERT_EQ(Get(list, "reservations").items.size(), 1u);
  EXPECT_EQ(Get(Get(list, "reservations").items[0], "reservation_id").text, id);
  EXPECT_FALSE(Has(list, "next_page_token"));
  now_ += 3600;  // the 60-minute pick-up grace period is over
  EXPECT_TRUE(Get(Call("GET", kApi + "/reservations", 200), "reservations").items.empty());

  // Cancel and abandon on fresh reservations.
  std::string second =
      Get(Call("POST", kApi + "/reservations", 201, CreateBody("o-2")), "reservation_id").text;
  EXPECT_EQ(Get(Call("POST", kApi + "/reservations/" + second + "/deletes", 200), "status").text,
            "CANCELLED");
  Call("POST", kApi + "/reservations/" + second + "/open-door", 409, "{}");
  std::string third =
      Get(Call("POST", kApi + "/reservations", 201, CreateBody("o-3")), "reservation_id").text;
  Call("POST", kApi + "/reservations/" + third + "/dropoffs", 200);
  json::Value abandoned = Call("POST", kApi + "/reservations/" + third + "/abandons", 200);
  EXPECT_EQ(Get(abandoned, "status").text, "ABANDONED");
  EXPECT_TRUE(Has(abandoned, "abandoned_at"));
}

TEST_F(SandboxHttp, PagesThroughTheListingWithTokensAndFilters) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    now_ += 10;
    json::Value r = Call("POST", kApi + "/reservations", 201, CreateBody("o-" + std::to_string(i)));
    ids.push_back(Get(r, "reservation_id").text);
  }
  Call("POST", kApi + "/reservations", 201, CreateBody("someone-else"), "key-two");

  std::vector<std::string> seen;
  std::vector<size_t> sizes;
  std::string query = "?page_size=2";
  for (int guard = 0; guard < 5; ++guard) {
    json::Value page = Call("GET", kApi + "/reservations" + query, 200);
    sizes.push_back(Get(page, "reservations").items.size());
    for (const json::Value& r : Get(page, "reservations").items) {
      seen.push_back(Get(r, "reservation_id").text);
    }
    if (!Has(page, "next_page_token")) break;
    query = "?page_size=2&page_token=" + Get(page, "next_page_token").text;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 1}));
  EXPECT_EQ(seen, ids);

  // created_after is in Unix seconds and strictly after: the third was made at +30.
  json::Value later =
      Call("GET", kApi + "/reservations?created_after=" + std::to_string(kStart + 30), 200);
  ASSERT_EQ(Get(later, "reservations").items.size(), 2u);
  EXPECT_EQ(Get(Get(later, "reservations").items[0], "reservation_id").text, ids[3]);
  // Zero and oversized page sizes fall back to the default and the maximum.
  EXPECT_EQ(Get(Call("GET", kApi + "/reservations?page_size=0", 200), "reservations").items.size(),
            5u);
  EXPECT_EQ(
      Get(Call("GET", kApi + "/reservations?page_size=5000", 200), "reservations").items.size(),
      5u);
  Call("GET", kApi + "/reservations?page_size=-1", 400);
}

TEST_F(SandboxHttp, SearchesMachinesAndShowsBlockedCells) {
  json::Value found = Call(
      "POST", kApi + "/machines/search", 200,
      R"({"latitude":37.7749,"longitude":-122.4194,"radius":5000,"cooling_required":true,"limit":3})");
  const std::vector<json::Value>& machines = Get(found, "machines").items;
  ASSERT_FALSE(machines.empty());
  ASSERT_LE(machines.size(), 3u);
  EXPECT_EQ(Get(machines[0], "machine_id").text, "m-12345");
  EXPECT_EQ(Get(machines[0], "distance_meters").text, "0");
  EXPECT_EQ(Get(machines[0], "matching_available_cells").text, "4");  // its four cooled cells
  for (const json::Value& m : machines) EXPECT_TRUE(Get(m, "cooling_available").boolean);

  json::Value m = Call("GET", kApi + "/machines/m-12345", 200);
  EXPECT_EQ(Get(m, "status").text, "ONLINE");
  EXPECT_EQ(Get(m, "latitude").text, "37.7749");
  ASSERT_EQ(Get(m, "cells").items.size(), 18u);
  EXPECT_EQ(Get(Get(m, "cells").items[6], "state").text, "FREE");

  json::Value ticket =
      Call("POST", kApi + "/maintenances", 201,
           R"({"machine_id":"m-12345","cell_id":"cell-12345-07","notes":"Cell door is jammed",)"
           R"("block_cell_immediately":true,"platform_reference_id":"TICKET-67890"})");
  EXPECT_EQ(Get(ticket, "status").text, "OPEN");
  EXPECT_TRUE(Get(ticket, "maintenance_id").text.starts_with("mnt-"));
  EXPECT_TRUE(Get(ticket, "cell_blocked").boolean);
  EXPECT_EQ(Get(ticket, "platform_reference_id").text, "TICKET-67890");
  m = Call("GET", kApi + "/machines/m-12345", 200);
  EXPECT_EQ(Get(Get(m, "cells").items[6], "state").text, "BLOCKED");
  EXPECT_EQ(
      Get(Get(Call("POST", kApi + "/reservations", 201, CreateBody("o")), "cell"), "cell_id").text,
      "cell-12345-08");
  Call("POST", kApi + "/maintenances", 404,
       R"({"machine_id":"m-12345","cell_id":"cell-abc-123","notes":"x"})");
}

TEST_F(SandboxHttp, AnswersBodilessPostsAndGarbledRequests) {
  const std::string id =
      Get(Call("POST", kApi + "/reservations", 201, CreateBody("o")), "reservation_id").text;
  // What `curl -X POST URL` sends: no Content-Length, no body.
  std::string answer = RawExchange(port_, "POST " + kApi + "/reservations/" + id +
                                              "/dropoffs HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                              "X-API-Key: key-one\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_NE(answer.find(R"("status":"DROPPED_OFF")"), std::string::npos) << answer;

  answer = RawExchange(port_, "NONSENSE\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
  EXPECT_TRUE(
      answer.ends_with(R"({"status_code":400,"message":"bad request","error":"bad_request"})"))
      << answer;
}

TEST_F(SandboxHttp, EchoesTheMessageAndTheRequestId) {
  httplib::Result res = Send("POST", kApi + "/echo", R"({"message":"Hello, <World>!"})", "key-one",
                             {{"X-Request-ID", "3f2c7c1e-0000-4000-8000-000000000001"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body,
            R"({"message":"Hello, \u003cWorld\u003e!","received_at":"2023-11-14T22:13:20Z"})");
  EXPECT_EQ(res->get_header_value("X-Request-ID"), "3f2c7c1e-0000-4000-8000-000000000001");

  // Also on errors, and not made up when the client sent none.
  res = Send("GET", kApi + "/nowhere", "", nullptr, {{"X-Request-ID", "abc"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("X-Request-ID"), "abc");
  res = Send("POST", kApi + "/echo", R"({"message":"x"})");
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("X-Request-ID"));
}

TEST_F(SandboxHttp, LogsOneLinePerRequestWithoutTheKey) {
  Call("POST", kApi + "/echo", 200, R"({"message":"a"})");
  Call("GET", kApi + "/reservations?page_size=1", 200);
  Call("GET", kApi + "/machines/m-1", 403, "", "wrong-key");
  Stop();  // the log is complete once the workers are gone
  const std::string& log = log_.str();
  std::vector<std::string> lines;
  for (size_t start = 0, nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(log.substr(start, nl - start));
  }
  ASSERT_EQ(lines.size(), 3u) << log;
  std::regex form(R"((GET|POST) /\S* \d{3} \d+\.\dms)");
  for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, form)) << l;
  // Workers log after answering, so lines of quick successive requests may swap.
  std::sort(lines.begin(), lines.end());
  EXPECT_TRUE(lines[0].starts_with("GET " + kApi + "/machines/m-1 403 ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("GET " + kApi + "/reservations?page_size=1 200 ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("POST " + kApi + "/echo 200 ")) << lines[2];
  EXPECT_EQ(log.find("key-one"), std::string::npos);
  EXPECT_EQ(log.find("wrong-key"), std::string::npos);
}

TEST_F(SandboxHttp, ConsoleLogsApiRequestsWithTheKeyMaskedButNotItsOwnReads) {
  httplib::Result page = Send("GET", "/", "", nullptr);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<script src=\"/_sandbox/console.js\">"), std::string::npos);
  httplib::Result script = Send("GET", "/_sandbox/console.js", "", nullptr);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  Send("POST", kApi + "/echo", R"({"message":"a"})", "key-one", {{"X-Request-ID", "rid-1"}});
  Call("POST", "/_sandbox/settings", 200, R"({"fail_rate":1})", nullptr);
  Call("POST", "/_sandbox/settings", 400, R"({"fail_rate":2})", nullptr);
  Call("POST", kApi + "/echo", 503, R"({"message":"b"})");
  Call("GET", "/_sandbox/machines", 200, "", nullptr);  // reads stay out of the log

  json::Value log = Call("GET", "/_sandbox/requests", 200, "", nullptr);
  // Workers log once they have answered, so quick successive requests may swap places.
  std::multiset<std::string> got;
  for (const json::Value& e : Get(log, "requests").items) {
    got.insert(Get(e, "target").text + " " + Get(e, "status").text + " id=" + Get(e, "request_id").text +
               " key=" + Get(e, "api_key").text + (Get(e, "injected").boolean ? " injected" : ""));
  }
  EXPECT_EQ(got, (std::multiset<std::string>{kApi + "/echo 200 id=rid-1 key=key*one",
                                             "/_sandbox/settings 200 id= key=",
                                             "/_sandbox/settings 400 id= key=",
                                             kApi + "/echo 503 id= key=key*one injected"}));
  // Newest first; polling from the last one seen gives only what came after.
  EXPECT_EQ(Get(Get(log, "requests").items.at(0), "seq").text, "4");
  EXPECT_EQ(Get(Call("GET", "/_sandbox/requests?after=3", 200, "", nullptr), "requests").items.size(), 1u);
}

// The console's lists come in pages that, followed by their cursors, join up to the whole
// list in the page's order: machines in generation order (all, or of one status), every
// platform's reservations newest first.
TEST_F(SandboxHttp, ConsoleListsComeInPagesThatJoinUpToTheWholeList) {
  std::vector<std::string> made;
  for (int i = 0; i < 5; ++i) {
    const char* key = i % 2 ? "key-two" : "key-one";
    made.push_back(Get(Call("POST", kApi + "/reservations", 201, CreateBody("o-" + std::to_string(i)), key),
                       "reservation_id").text);
  }
  std::reverse(made.begin(), made.end());
  // Among machines of other states, so that a page of them is not a run of the whole list.
  for (const char* m : {"m-12345", "m-67890"}) {
    Call("POST", "/_sandbox/machines/" + std::string(m) + "/status", 200, R"({"status":"OFFLINE"})", nullptr);
  }

  // The ids of every page from `path`, following `cursor` from `next`; the pages' totals.
  auto follow = [&](const std::string& path, const char* list, const char* id, const char* cursor,
                    const char* next, std::set<std::string>* totals) {
    std::vector<std::string> ids;
    std::string from;
    for (int guard = 0; guard < 100; ++guard) {
      const std::string sep = path.find('?') == std::string::npos ? "?" : "&";
      json::Value page = Call("GET", path + (from.empty() ? "" : sep + cursor + "=" + from), 200, "", nullptr);
      for (const json::Value& e : Get(page, list).items) {
        ids.push_back(Get(Has(e, "reservation") ? Get(e, "reservation") : e, id).text);
      }
      totals->insert(Get(page, "total").text);
      from = Get(page, next).text;
      if (from.empty()) break;
    }
    return ids;
  };

  std::set<std::string> totals;
  const json::Value whole = Call("GET", "/_sandbox/machines?limit=5000", 200, "", nullptr);
  EXPECT_FALSE(Has(whole, "next_after"));
  std::vector<std::string> all, offline;
  for (const json::Value& m : Get(whole, "machines").items) {
    all.push_back(Get(m, "machine_id").text);
    if (Get(m, "status").text == "OFFLINE") offline.push_back(Get(m, "machine_id").text);
  }
  ASSERT_EQ(all.size(), 40u);
  ASSERT_GE(offline.size(), 2u);
  for (const char* limit : {"1", "7", "40"}) {
    SCOPED_TRACE(limit);
    totals.clear();
    EXPECT_EQ(follow("/_sandbox/machines?limit=" + std::string(limit), "machines", "machine_id", "after",
                     "next_after", &totals),
              all);
    EXPECT_EQ(totals, std::set<std::string>{"40"});
    totals.clear();
    EXPECT_EQ(follow("/_sandbox/machines?status=OFFLINE&limit=" + std::string(limit), "machines", "machine_id",
                     "after", "next_after", &totals),
              offline);
    EXPECT_EQ(totals, std::set<std::string>{std::to_string(offline.size())});
    totals.clear();
    EXPECT_EQ(follow("/_sandbox/reservations?limit=" + std::string(limit), "reservations", "reservation_id",
                     "before", "next_before", &totals),
              made);
    EXPECT_EQ(totals, std::set<std::string>{"5"});
  }

  for (const char* bad : {"/_sandbox/machines?limit=0", "/_sandbox/machines?limit=5001",
                          "/_sandbox/reservations?limit=1001", "/_sandbox/reservations?limit=x",
                          "/_sandbox/machines?after=m-nowhere", "/_sandbox/reservations?before=res-nowhere",
                          "/_sandbox/machines?status=BROKEN", "/_sandbox/reservations?after=m-12345",
                          "/_sandbox/machines?before=m-12345"}) {
    Call("GET", bad, 400, "", nullptr);
  }
}

// A machine's details carry its own tickets, the newest ones when there are many, and how
// many it has.
TEST_F(SandboxHttp, MachineDetailsCarryItsNewestTickets) {
  std::vector<std::string> tickets;
  for (int i = 0; i < 103; ++i) {
    const std::string machine = i % 10 == 9 ? "m-67890" : "m-12345";
    const std::string id = Get(Call("POST", kApi + "/maintenances", 201,
                                    R"({"machine_id":")" + machine + R"(","notes":"n)" + std::to_string(i) + R"("})"),
                               "maintenance_id").text;
    if (machine == "m-12345") tickets.push_back(id);
  }
  ASSERT_GT(tickets.size(), 90u);
  auto shown = [&](const std::string& machine) {
    json::Value m = Call("GET", "/_sandbox/machines/" + machine, 200, "", nullptr);
    std::vector<std::string> ids;
    for (const json::Value& t : Get(m, "maintenances").items) ids.push_back(Get(t, "maintenance_id").text);
    return std::pair(ids, Get(m, "maintenance_count").text);
  };
  auto [few, few_count] = shown("m-67890");
  EXPECT_EQ(few.size(), 10u);
  EXPECT_EQ(few_count, "10");
  // 93 tickets: all of them, oldest first; then three more, and the oldest three give way.
  auto [most, most_count] = shown("m-12345");
  EXPECT_EQ(most, tickets);
  EXPECT_EQ(most_count, "93");
  for (int i = 0; i < 10; ++i) {
    tickets.push_back(Get(Call("POST", kApi + "/maintenances", 201, R"({"machine_id":"m-12345","notes":"more"})"),
                          "maintenance_id").text);
  }
  auto [newest, count] = shown("m-12345");
  EXPECT_EQ(newest, std::vector<std::string>(tickets.end() - 100, tickets.end()));
  EXPECT_EQ(count, "103");
}

TEST_F(SandboxHttp, RequestLogAnswersATestsQuestionsAndClears) {
  auto send = [&](const std::string& order, const char* key, const std::string& id, int status) {
    httplib::Result r = Send("POST", kApi + "/reservations", CreateBody(order), key, {{"X-Request-ID", id}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status) << r->body;
  };
  send("o-1", "key-one", "r-1", 201);
  send("o-2", "key-two", "r-2", 201);
  send("o-1", "key-one", "r-3", 200);  // the same order again
  Send("GET", kApi + "/machines/m-nope", "", "key-one", {{"X-Request-ID", "r-4"}});
  // What an https:// URL sends to this plain port: a TLS handshake record, not a request line.
  // (The library reads up to a line break before it answers; a real handshake's random bytes
  // nearly always hold one.)
  RawExchange(port_, std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\x0a", 12));

  const std::string reservations = "path=" + kApi + "/reservations";
  const struct {
    std::string query;
    std::multiset<std::string> ids;
  } cases[] = {
      {"", {"r-1", "r-2", "r-3", "r-4", ""}},
      {"method=POST&" + reservations, {"r-1", "r-2", "r-3"}},
      {"body.platform_order_id=o-1", {"r-1", "r-3"}},
      {"body.platform_order_id=o-1&status=201", {"r-1"}},
      {"body.packaging.width=300&key=key-two", {"r-2"}},
      {"status=4xx", {"r-4", ""}},
      {"request_id=r-2", {"r-2"}},
      {"key=key-one", {"r-1", "r-3", "r-4"}},
      {"key=key*two", {"r-2"}},  // the masked form, as the console shows it
      {"key=key-six", {}},       // a key the sandbox does not know was never accepted
      {"limit=2&" + reservations, {"r-2", "r-3"}},
  };
  for (const auto& c : cases) {
    json::Value got = Call("GET", "/_sandbox/requests?" + c.query, 200, "", nullptr);
    std::multiset<std::string> ids;
    int64_t previous = INT64_MAX;
    for (const json::Value& e : Get(got, "requests").items) {
      ids.insert(Get(e, "request_id").text);
      const int64_t seq = std::stoll(Get(e, "seq").text);
      EXPECT_LT(seq, previous) << c.query;  // newest first
      previous = seq;
      EXPECT_NE(Get(e, "api_key").text, "key-one");  // masked always
    }
    EXPECT_EQ(ids, c.ids) << c.query;
  }
  json::Value tls = Call("GET", "/_sandbox/requests?status=400", 200, "", nullptr);
  ASSERT_EQ(Get(tls, "requests").items.size(), 1u);
  EXPECT_EQ(Get(Get(tls, "requests").items[0], "note").text, "not HTTP: TLS handshake on a plain-HTTP port");

  for (const std::string bad : {"colour=red", "status=abc", "status=6xx", "limit=-1"}) {
    Call("GET", "/_sandbox/requests?" + bad, 400, "", nullptr);
  }
  httplib::Result cleared = Send("DELETE", "/_sandbox/requests", "", nullptr);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200);
  EXPECT_TRUE(Get(Call("GET", "/_sandbox/requests?" + reservations, 200, "", nullptr), "requests").items.empty());
  // The same rules as every operator endpoint: loopback names only, no other site's page.
  httplib::Client other("127.0.0.1", port_);
  EXPECT_EQ(other.Delete("/_sandbox/requests", {{"Host", "example.com"}})->status, 403);
  EXPECT_EQ(other.Delete("/_sandbox/requests", {{"Origin", "http://example.com"}})->status, 403);
}

TEST_F(SandboxHttp, ConsoleAnswersLoopbackNamesAndActionsFromItsOwnPageOnly) {
  const std::string self = "127.0.0.1:" + std::to_string(port_);
  const struct {
    std::string method, path, host, origin;
    int status;
  } cases[] = {
      {"GET", "/_sandbox/settings", "localhost:" + std::to_string(port_), "", 200},
      {"GET", "/_sandbox/settings", "[::1]:8080", "", 200},
      {"GET", "/", "attacker.example", "", 403},
      {"GET", "/_sandbox/settings", "127.0.0.1.attacker.example:80", "", 403},
      {"POST", "/_sandbox/machines/m-12345/cells/cell-12345-01/block", self, "http://" + self, 200},
      {"POST", "/_sandbox/machines/m-12345/cells/cell-12345-01/free", self, "", 200},
      {"POST", "/_sandbox/machines/m-12345/cells/cell-12345-01/block", self, "http://attacker.example", 403},
      {"POST", "/_sandbox/machines/m-12345/status", self, "", 400},
      {"GET", "/_sandbox/nothing", self, "", 404},
      {"POST", "/", self, "", 405},
  };
  for (const auto& c : cases) {
    httplib::Headers h{{"Host", c.host}};
    if (!c.origin.empty()) h.emplace("Origin", c.origin);
    httplib::Result r = Send(c.method, c.path, "", nullptr, h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " Host " << c.host << ": " << r->body;
  }
}

// How the failures follow the seed: faults_test.cpp.
TEST_F(SandboxHttp, SimulatedFailuresComeAfterTheKey) {
  Stop();
  ServerOptions always;
  always.fail_rate = 1;
  Start(always);
  json::Value failed = Call("POST", kApi + "/reservations", 503, CreateBody("o"));
  EXPECT_EQ(Get(failed, "error").text, "service_unavailable");
  Call("POST", kApi + "/echo", 403, R"({"message":"x"})", "bad-key");  // the key comes first
}

TEST_F(SandboxHttp, SimulatedFailuresChangeNothing) {
  Stop();
  ServerOptions flaky;
  flaky.fail_rate = 0.5;
  Start(flaky);
  std::set<std::string> orders_made;
  int failures = 0;
  for (int i = 0; i < 10; ++i) {
    std::string order = "o-" + std::to_string(i);
    httplib::Result r = Send("POST", kApi + "/reservations", CreateBody(order));
    ASSERT_TRUE(r);
    if (r->status == 201) orders_made.insert(order);
    failures += r->status == 503;
  }
  ASSERT_GT(failures, 0);
  json::Value list;
  for (int attempt = 0; attempt < 50 && !Has(list, "reservations"); ++attempt) {
    httplib::Result r = Send("GET", kApi + "/reservations");
    ASSERT_TRUE(r);
    if (r->status == 200) list = ParseJson(r->body);
  }
  std::set<std::string> orders_listed;
  for (const json::Value& r : Get(list, "reservations").items) {
    orders_listed.insert(Get(r, "platform_order_id").text);
  }
  EXPECT_EQ(orders_listed, orders_made);
}

TEST_F(SandboxHttp, ASecondServerCannotTakeTheSamePort) {
  ServerOptions same;
  same.port = port_;
  same.api_keys = {"k"};
  Server second(same, SystemClock, nullptr);
  Result<int> bound = second.Bind();
  ASSERT_FALSE(bound.has_value()) << "two sandboxes would share one port's connections";
  EXPECT_EQ(bound.error().message(),
            "cannot listen on 127.0.0.1:" + std::to_string(port_) + ": Address already in use");
}

TEST_F(SandboxHttp, LatencyDelaysEveryRequest) {
  Stop();
  ServerOptions slow;
  slow.latency_ms = 150;
  Start(slow);
  const auto start = std::chrono::steady_clock::now();
  Call("POST", kApi + "/echo", 200, R"({"message":"x"})");
  Call("GET", kApi + "/machines/m-12345", 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // The log's time of each is the time from its head to its answer, the delay included.
  json::Value log = Call("GET", "/_sandbox/requests", 200, "", nullptr);
  ASSERT_EQ(Get(log, "requests").items.size(), 2u);
  for (const json::Value& e : Get(log, "requests").items) {
    EXPECT_GE(std::stod(Get(e, "latency_ms").text), 150) << Get(e, "target").text;
  }
}

}  // namespace
}  // namespace quaylock::sandbox

namespace quaylock::sandbox {
namespace {

// The clock and the keypad are operator endpoints: their answers and refusals over HTTP.
TEST_F(SandboxHttp, TheClockMovesOnlyForwardAndTheKeypadTakesCodes) {
  json::Value clock = Call("GET", "/_sandbox/clock", 200);
  EXPECT_EQ(Get(clock, "now").text, "2023-11-14T22:13:20Z");
  EXPECT_FALSE(Get(clock, "frozen").boolean) << "real time by default";
  now_ += 10;
  clock = Call("POST", "/_sandbox/clock", 200, R"({"advance_seconds":3600})");
  EXPECT_EQ(Get(clock, "now").text, "2023-11-14T23:13:30Z");
  EXPECT_EQ(Get(clock, "happened").text, "0");
  now_ += 5;
  EXPECT_EQ(Get(Call("GET", "/_sandbox/clock", 200), "now").text, "2023-11-14T23:13:35Z")
      << "a running clock moved ahead keeps running from there";
  const struct {
    const char* body;
    const char* message;
  } bad[] = {
      {"{}", "advance_seconds is required"},
      {R"({"advance_seconds":0})", "advance_seconds must be 1 to 3162240000"},
      {R"({"advance_seconds":-5})", "advance_seconds must be 1 to 3162240000"},
      {R"({"advance_seconds":1.5})", "advance_seconds must be a whole number"},
      {R"({"advance_seconds":"60"})", "advance_seconds must be a whole number"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(Get(Call("POST", "/_sandbox/clock", 400, b.body), "message").text, b.message) << b.body;
  }

  const json::Value r = Call("POST", kApi + "/reservations", 201, CreateBody("o-1"));
  const std::string code = Get(r, "dropoff_code").text;
  const json::Value dropped = Call("POST", "/_sandbox/machines/m-12345/keypad", 200, R"({"code":")" + code + R"("})");
  EXPECT_EQ(Get(dropped, "status").text, "DROPPED_OFF");
  EXPECT_EQ(Get(dropped, "reservation_id").text, Get(r, "reservation_id").text);
  EXPECT_EQ(Get(Call("POST", "/_sandbox/machines/m-12345/keypad", 400, "{}"), "message").text,
            "code is required");
  EXPECT_EQ(Get(Call("POST", "/_sandbox/machines/m-99999/keypad", 404, R"({"code":"000000"})"), "message").text,
            "machine m-99999 not found");
  Call("POST", "/_sandbox/machines/m-12345/keypad", 409, R"({"code":")" + code + R"("})");
}

}  // namespace
}  // namespace quaylock::sandbox
