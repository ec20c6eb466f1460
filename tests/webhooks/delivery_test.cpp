// The sandbox's webhooks as a platform receives them: the real program, a frozen or real world
// clock, and real receivers on loopback whose answers are scripted. Every event type with its
// payload and signature (checked by our own HMAC and by the standardwebhooks package), what
// happens after each kind of failed attempt, Retry-After, 410, redirects, the log a test reads,
// redelivery, chaos and the secret.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/nginx.h"
#include "support/scoped_env.h"
#include "support/webhook_receiver.h"
#include "webhooks/hook_sandbox.h"

namespace webhook_tests {
namespace {

using namespace std::chrono_literals;
using testing_support::CheckSignature;
using testing_support::ListenAt;
using testing_support::Reply;
using testing_support::StandardWebhooksMissing;
using testing_support::VerifyWithStandardWebhooks;
using testing_support::WebhookDelivery;
using testing_support::WebhookReceiver;

constexpr std::string_view kStart = "2030-01-01T00:00:00Z";

// Whether two JSON values are the same, members in the same order.
bool Same(const json::Value& a, const json::Value& b) {
  if (a.kind != b.kind || a.text != b.text || a.boolean != b.boolean ||
      a.items.size() != b.items.size() || a.members.size() != b.members.size()) {
    return false;
  }
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (!Same(a.items[i], b.items[i])) return false;
  }
  for (size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].first != b.members[i].first || !Same(a.members[i].second, b.members[i].second)) {
      return false;
    }
  }
  return true;
}

// Both checks of every delivery's signature, with the delivery named when one fails.
void ExpectSigned(const std::vector<WebhookDelivery>& ds) {
  for (const WebhookDelivery& d : ds) EXPECT_EQ(CheckSignature(d, kSecret), "") << d.request.body;
  if (!StandardWebhooksMissing().empty()) {
    ADD_FAILURE() << "cannot verify with standardwebhooks: " << StandardWebhooksMissing();
    return;
  }
  const std::vector<std::string> verdicts = VerifyWithStandardWebhooks(ds, kSecret);
  ASSERT_EQ(verdicts.size(), ds.size()) << (verdicts.empty() ? "" : verdicts[0]);
  for (size_t i = 0; i < ds.size(); ++i) EXPECT_EQ(verdicts[i], "") << ds[i].request.body;
}

std::vector<WebhookDelivery> Of(const std::vector<WebhookDelivery>& all, const std::string& reservation) {
  std::vector<WebhookDelivery> out;
  for (const WebhookDelivery& d : all) {
    if (d.reservation_id == reservation) out.push_back(d);
  }
  return out;
}

std::string Reservation(const Answer& a) {
  EXPECT_TRUE(a.status == 201 || a.status == 200) << a.status << " " << a.body;
  return Text(a.json, "reservation_id");
}

// One delivery in the log: its state and its attempts.
struct Logged {
  std::string state;
  std::vector<json::Value> attempts;
};

Logged LogOf(SandboxApi& api, const std::string& event_id) {
  for (const json::Value& d : api.Deliveries()) {
    if (Text(d, "id") != event_id) continue;
    const json::Value* attempts = d.Find("attempts");
    return {Text(d, "state"), attempts != nullptr ? attempts->items : std::vector<json::Value>{}};
  }
  return {};
}

// Every kind of status change, each caused its own way (the API, the keypad, the clock),
// delivered to the reservation's own URL: payload, headers, signature, time and order.
TEST(SandboxWebhooks, EveryEventTypeArrivesSignedWithTheReservationAsItWas) {
  WebhookReceiver receiver;
  HookSandbox sandbox({"--clock", std::string(kStart)});
  SandboxApi& api = sandbox.api();
  const long real_start = std::time(nullptr);
  const std::string grace = R"("eta_minutes":10,"grace_period_dropoff":5,"grace_period_pickup":5)";

  // What GET answered right after each change, by reservation and event type.
  std::map<std::pair<std::string, std::string>, json::Value> seen;
  auto note = [&](const std::string& id, const std::string& type) {
    Answer got = api.Reservation(id);
    ASSERT_EQ(got.status, 200) << got.body;
    seen[{id, type}] = got.json;
  };

  Answer created_a = api.Create("o-a", receiver.url("/a"), "m-12345", grace);
  const std::string a = Reservation(created_a);
  note(a, "reservation.created");
  const std::string b = Reservation(api.Create("o-b", receiver.url("/b"), "m-12345", grace));
  note(b, "reservation.created");
  const std::string c = Reservation(api.Create("o-c", receiver.url("/c"), "m-12345", grace));
  note(c, "reservation.created");
  const std::string d = Reservation(api.Create("o-d", receiver.url("/d"), "m-12345", grace));
  note(d, "reservation.created");
  // No webhook_url (or an empty one): no event, and nothing in the log.
  const std::string quiet = Reservation(api.Create("o-e", "", "m-12345", grace));
  const std::string empty = Reservation(api.Create("o-f", "", "m-12345", grace + R"(,"webhook_url":"")"));

  ASSERT_EQ(api.Act(b, "deletes").status, 200);
  note(b, "reservation.cancelled");
  ASSERT_EQ(api.Advance(60).status, 200);
  ASSERT_EQ(api.Keypad("m-12345", Text(created_a.json, "dropoff_code")).status, 200);
  note(a, "reservation.dropped_off");
  ASSERT_EQ(api.Act(c, "dropoffs").status, 200);
  note(c, "reservation.dropped_off");
  ASSERT_EQ(api.Act(a, "open-door", R"({"reason":"the courier forgot a second parcel"})").status, 200);
  note(a, "reservation.door_opened");
  ASSERT_EQ(api.Act(c, "abandons").status, 200);
  note(c, "reservation.abandoned");
  ASSERT_EQ(api.Advance(60).status, 200);
  ASSERT_EQ(api.Keypad("m-12345", Text(created_a.json, "pickup_code")).status, 200);
  note(a, "reservation.picked_up");
  // One move past both deadlines: A's grace ends at 00:07, D's drop-off never came by 00:15.
  Answer moved = api.Advance(1000);
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(Text(moved.json, "now"), "2030-01-01T00:18:40Z") << moved.body;
  note(a, "reservation.completed");
  note(d, "reservation.expired");
  EXPECT_EQ(Text(seen[{d, "reservation.expired"}], "status"), "EXPIRED");

  ASSERT_TRUE(receiver.WaitForDeliveries(12, 30s)) << receiver.deliveries().size() << " deliveries";
  std::this_thread::sleep_for(500ms);  // nothing more should come
  const std::vector<WebhookDelivery> all = receiver.deliveries();
  ASSERT_EQ(all.size(), 12u);

  const std::map<std::string, std::vector<std::string>> order{
      {a, {"reservation.created", "reservation.dropped_off", "reservation.door_opened",
           "reservation.picked_up", "reservation.completed"}},
      {b, {"reservation.created", "reservation.cancelled"}},
      {c, {"reservation.created", "reservation.dropped_off", "reservation.abandoned"}},
      {d, {"reservation.created", "reservation.expired"}}};
  const std::map<std::string, std::string> path{{a, "/a"}, {b, "/b"}, {c, "/c"}, {d, "/d"}};
  const std::map<std::string, std::string> at{
      {"reservation.created", "2030-01-01T00:00:00Z"}, {"reservation.cancelled", "2030-01-01T00:00:00Z"},
      {"reservation.dropped_off", "2030-01-01T00:01:00Z"}, {"reservation.door_opened", "2030-01-01T00:01:00Z"},
      {"reservation.abandoned", "2030-01-01T00:01:00Z"}, {"reservation.picked_up", "2030-01-01T00:02:00Z"},
      {"reservation.completed", "2030-01-01T00:07:00Z"}, {"reservation.expired", "2030-01-01T00:15:00Z"}};
  std::set<std::string> ids;
  for (const auto& [id, types] : order) {
    const std::vector<WebhookDelivery> got = Of(all, id);
    std::vector<std::string> got_types;
    for (const WebhookDelivery& w : got) {
      got_types.push_back(w.type);
      ids.insert(w.id);
      EXPECT_EQ(w.request.method, "POST");
      EXPECT_EQ(w.request.target, path.at(id));
      EXPECT_EQ(w.request.Header("Content-Type"), "application/json");
      EXPECT_TRUE(std::regex_match(w.id, std::regex("msg_[0-9a-f]{32}"))) << w.id;
      // Real time, though the world's clock stands in 2030.
      const long ts = std::stol(w.timestamp.empty() ? "0" : w.timestamp);
      EXPECT_GE(ts, real_start - 5);
      EXPECT_LE(ts, std::time(nullptr) + 5);
      EXPECT_EQ(w.event_time, at.at(w.type)) << w.type;
      const json::Value* data = w.payload.Find("data");
      ASSERT_NE(data, nullptr) << w.request.body;
      EXPECT_TRUE(Same(*data, seen[{id, w.type}])) << w.type << ": " << w.request.body;
      EXPECT_EQ(w.payload.members.size(), 3u) << w.request.body;
    }
    EXPECT_EQ(got_types, types) << id;
  }
  EXPECT_EQ(ids.size(), 12u) << "each event has an id of its own";
  ExpectSigned(all);

  // The log: one entry per event, newest first, each delivered at its first attempt. The
  // clock's step ran its deadlines in time order: A's completion, then D's expiry.
  const std::vector<json::Value> log = api.Deliveries();
  ASSERT_EQ(log.size(), 12u);
  EXPECT_EQ(Text(log[0], "type"), "reservation.expired");
  EXPECT_EQ(Text(log[1], "type"), "reservation.completed");
  EXPECT_EQ(Text(log.back(), "type"), "reservation.created");
  for (const json::Value& e : log) {
    EXPECT_EQ(Text(e, "state"), "delivered");
    EXPECT_TRUE(ids.count(Text(e, "id"))) << Text(e, "id");
    const json::Value* attempts = e.Find("attempts");
    ASSERT_NE(attempts, nullptr);
    ASSERT_EQ(attempts->items.size(), 1u);
    EXPECT_EQ(Text(attempts->items[0], "status_code"), "200");
  }
  EXPECT_EQ(api.Deliveries("reservation_id=" + a).size(), 5u);
  EXPECT_EQ(api.Deliveries("reservation_id=" + quiet).size(), 0u);
  EXPECT_EQ(api.Deliveries("reservation_id=" + empty).size(), 0u);
  const std::vector<json::Value> expired = api.Deliveries("type=reservation.expired");
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(Text(expired[0], "reservation_id"), d);
  EXPECT_EQ(Text(expired[0], "url"), receiver.url("/d"));
  EXPECT_EQ(api.Deliveries("state=failed").size(), 0u);
  EXPECT_EQ(api.Deliveries("limit=2").size(), 2u);
  EXPECT_EQ(api.Deliveries("after=" + Text(log[2], "seq")).size(), 2u) << "the two numbered after the third newest";
}

// The keypad's refusals change nothing, so they send nothing.
TEST(SandboxWebhooks, RefusedKeypadCodesSendNothing) {
  WebhookReceiver receiver;
  HookSandbox sandbox({"--clock", std::string(kStart)});
  SandboxApi& api = sandbox.api();
  Answer here = api.Create("o-1", receiver.url(), "m-12345");
  Answer there = api.Create("o-2", receiver.url(), "m-67890");
  const std::string id = Reservation(here);
  ASSERT_TRUE(receiver.WaitForDeliveries(2, 20s));

  struct Case {
    std::string what, machine, code;
    int status_min, status_max;
  };
  const std::vector<Case> cases{
      {"the pick-up code before the drop-off", "m-12345", Text(here.json, "pickup_code"), 400, 499},
      {"a code of no reservation", "m-12345", "000000", 400, 499},
      {"another machine's drop-off code", "m-12345", Text(there.json, "dropoff_code"), 400, 499},
      {"this code at the other machine", "m-67890", Text(here.json, "dropoff_code"), 400, 499},
  };
  for (const Case& c : cases) {
    Answer a = api.Keypad(c.machine, c.code);
    EXPECT_GE(a.status, c.status_min) << c.what << ": " << a.body;
    EXPECT_LE(a.status, c.status_max) << c.what << ": " << a.body;
    EXPECT_FALSE(Text(a.json, "message").empty()) << c.what << " says why: " << a.body;
  }
  ASSERT_EQ(api.Post("/_sandbox/machines/m-12345/status", R"({"status":"OFFLINE"})").status, 200);
  EXPECT_EQ(api.Keypad("m-12345", Text(here.json, "dropoff_code")).status, 409);
  ASSERT_EQ(api.Post("/_sandbox/machines/m-12345/status", R"({"status":"ONLINE"})").status, 200);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(receiver.deliveries().size(), 2u);
  EXPECT_EQ(api.Deliveries("reservation_id=" + id).size(), 1u);
  // The right code still works after all of that.
  EXPECT_EQ(api.Keypad("m-12345", Text(here.json, "dropoff_code")).status, 200);
  ASSERT_TRUE(receiver.WaitForDeliveries(3, 20s));
  EXPECT_EQ(receiver.deliveries().back().type, "reservation.dropped_off");
}

// Each way an attempt fails, then a success: the same event again, same id, same body, signed
// anew; the log shows both attempts.
TEST(SandboxWebhooks, AFailedAttemptIsRetriedWithTheSameId) {
  struct Case {
    std::string what;
    Reply first;
    bool refused = false;  // no receiver listening at the first attempt
  };
  Reply slow = Reply::JSON(200, "{}");
  slow.delay = 4s;  // past --webhook-timeout 1
  std::vector<Case> cases{{"a 500", Reply::JSON(500, R"({"error":"oops"})")},
                          {"a time-out", slow},
                          {"a connection closed unanswered", Reply::Drop()},
                          {"a connection refused", Reply::JSON(200, "{}"), true}};
  for (int status : {301, 302, 307, 308}) {
    cases.push_back({"a redirect " + std::to_string(status), Reply::Redirect(status, "")});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebhookReceiver elsewhere;  // where the redirects point: never called
    if (c.first.status / 100 == 3) c.first.headers = {{"Location", elsewhere.url("/moved")}};
    int port = 0;
    std::unique_ptr<WebhookReceiver> receiver;
    if (c.refused) {
      port = WebhookReceiver().port();  // a port nobody listens on now
    } else {
      receiver = std::make_unique<WebhookReceiver>();
      receiver->server().Enqueue(c.first);
      port = receiver->port();
    }
    HookSandbox sandbox({"--webhook-retries", "1,1,1", "--webhook-timeout", "1"});
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hooks";
    const std::string id = Reservation(sandbox.api().Create("o-1", url));
    if (c.refused) {
      // Once the first attempt has failed, the receiver comes up on that port.
      std::vector<json::Value> failed;
      for (int i = 0; i < 50 && failed.empty(); ++i) {
        for (const json::Value& e : sandbox.api().Deliveries("reservation_id=" + id)) {
          const json::Value* attempts = e.Find("attempts");
          if (attempts != nullptr && !attempts->items.empty()) failed.push_back(e);
        }
        if (failed.empty()) std::this_thread::sleep_for(100ms);
      }
      ASSERT_FALSE(failed.empty()) << "no failed attempt logged";
      receiver = std::make_unique<WebhookReceiver>(ListenAt{"127.0.0.1", port});
    }
    const std::vector<json::Value> done =
        sandbox.api().Deliveries("reservation_id=" + id + "&state=delivered&wait=30");
    ASSERT_EQ(done.size(), 1u);
    const std::vector<WebhookDelivery> got = receiver->deliveries();
    ASSERT_GE(got.size(), c.refused ? 1u : 2u);
    for (const WebhookDelivery& d : got) {
      EXPECT_EQ(d.id, got.front().id);
      EXPECT_EQ(d.request.body, got.front().request.body);
    }
    ExpectSigned(got);
    EXPECT_EQ(Text(done[0], "id"), got.front().id);
    const json::Value* attempts = done[0].Find("attempts");
    ASSERT_NE(attempts, nullptr);
    ASSERT_GE(attempts->items.size(), 2u);
    // Oldest first: the failure, then the success.
    const json::Value& failed = attempts->items.front();
    EXPECT_EQ(Text(attempts->items.back(), "status_code"), "200");
    if (c.first.status / 100 == 3 && !c.refused) {
      EXPECT_EQ(Text(failed, "status_code"), std::to_string(c.first.status)) << "a 3xx is a failure";
    } else if (c.first.status == 500) {
      EXPECT_EQ(Text(failed, "status_code"), "500");
    } else {
      EXPECT_FALSE(Text(failed, "error").empty()) << "an attempt without an answer says why";
    }
    EXPECT_EQ(elsewhere.server().connection_count(), 0) << "a redirect was followed";
  }
}

// The schedule runs on the world's clock: a frozen clock makes a retry due only when moved,
// and Retry-After on a 429 or 503 puts it off further when longer than the schedule's step.
TEST(SandboxWebhooks, RetriesFollowTheWorldsClockAndRetryAfter) {
  struct Case {
    std::string what;
    Reply first;
    long not_yet;  // seconds moved after which no retry has come
    long then;     // seconds more after which it has
  };
  Reply busy = Reply::JSON(503, "{}");
  busy.headers = {{"Retry-After", "120"}};
  Reply limited = Reply::JSON(429, "{}");
  limited.headers = {{"Retry-After", "120"}};
  Reply short_wait = Reply::JSON(503, "{}");
  short_wait.headers = {{"Retry-After", "1"}};  // shorter than the schedule: the schedule holds
  const std::vector<Case> cases{{"a 500 and the schedule's 30 s", Reply::JSON(500, "{}"), 29, 1},
                                {"a 503 with Retry-After 120", busy, 100, 20},
                                {"a 429 with Retry-After 120", limited, 100, 20},
                                {"a 503 with Retry-After 1", short_wait, 29, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebhookReceiver receiver;
    receiver.server().Enqueue(c.first);
    HookSandbox sandbox({"--clock", std::string(kStart), "--webhook-retries", "30,30"});
    SandboxApi& api = sandbox.api();
    Reservation(api.Create("o-1", receiver.url()));
    ASSERT_TRUE(receiver.WaitForDeliveries(1, 20s));
    std::this_thread::sleep_for(1500ms);  // real time alone retries nothing
    EXPECT_EQ(receiver.deliveries().size(), 1u);
    ASSERT_EQ(api.Advance(c.not_yet).status, 200);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(receiver.deliveries().size(), 1u);
    ASSERT_EQ(api.Advance(c.then).status, 200);
    ASSERT_TRUE(receiver.WaitForDeliveries(2, 20s));
    EXPECT_EQ(receiver.deliveries()[1].id, receiver.deliveries()[0].id);
  }
}

// A 410 ends the event's attempts; so does the schedule's last one. Either way it is failed.
TEST(SandboxWebhooks, A410OrTheLastAttemptEndsInFailed) {
  struct Case {
    std::string what;
    Reply answer;
    size_t attempts;
  };
  const std::vector<Case> cases{{"410 Gone", Reply::JSON(410, "{}"), 1},
                                {"500 every time", Reply::JSON(500, "{}"), 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebhookReceiver receiver;
    receiver.server().SetDefault(c.answer);
    HookSandbox sandbox({"--clock", std::string(kStart), "--webhook-retries", "10,10"});
    SandboxApi& api = sandbox.api();
    const std::string id = Reservation(api.Create("o-1", receiver.url()));
    ASSERT_TRUE(receiver.WaitForDeliveries(1, 20s));
    for (int step = 0; step < 4; ++step) {
      ASSERT_EQ(api.Advance(10).status, 200);
      receiver.WaitForDeliveries(std::min<size_t>(c.attempts, step + 2), 5s);
    }
    const std::vector<json::Value> failed = api.Deliveries("reservation_id=" + id + "&state=failed&wait=20");
    ASSERT_EQ(failed.size(), 1u);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(receiver.deliveries().size(), c.attempts);
    EXPECT_EQ(LogOf(api, Text(failed[0], "id")).attempts.size(), c.attempts);
  }
}

// Redeliver sends the event again with its id; clearing empties the log.
TEST(SandboxWebhooks, RedeliverSendsTheSameEventAndClearEmptiesTheLog) {
  WebhookReceiver receiver;
  HookSandbox sandbox;
  SandboxApi& api = sandbox.api();
  Reservation(api.Create("o-1", receiver.url()));
  ASSERT_TRUE(receiver.WaitForDeliveries(1, 20s));
  const std::string id = receiver.deliveries()[0].id;
  Answer again = api.Post("/_sandbox/webhooks/" + id + "/redeliver", "");
  EXPECT_EQ(again.status / 100, 2) << again.body;
  ASSERT_TRUE(receiver.WaitForDeliveries(2, 20s));
  const std::vector<WebhookDelivery> got = receiver.deliveries();
  EXPECT_EQ(got[1].id, id);
  EXPECT_EQ(got[1].request.body, got[0].request.body);
  ExpectSigned(got);
  EXPECT_EQ(api.Post("/_sandbox/webhooks/msg_00000000000000000000000000000000/redeliver", "").status, 404);

  EXPECT_EQ(api.Delete("/_sandbox/webhooks").status / 100, 2);
  EXPECT_EQ(api.Deliveries().size(), 0u);
}

// wait= holds the answer until a delivery matches, and no longer.
TEST(SandboxWebhooks, WaitAnswersOnceADeliveryMatches) {
  WebhookReceiver receiver;
  Reply slow = Reply::JSON(200, "{}");
  slow.delay = 1500ms;
  receiver.server().Enqueue(slow);
  HookSandbox sandbox;
  SandboxApi& api = sandbox.api();
  const std::string id = Reservation(api.Create("o-1", receiver.url()));
  EXPECT_EQ(api.Deliveries("reservation_id=" + id + "&state=delivered").size(), 0u);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<json::Value> got = api.Deliveries("reservation_id=" + id + "&state=delivered&wait=30");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "wait= held on past the match";
  EXPECT_EQ(Text(got[0], "type"), "reservation.created");
}

// Chaos: every event twice with one id, or some held back behind later ones of their
// reservation (each reservation's events otherwise keep their order); none lost.
TEST(SandboxWebhooks, ChaosDuplicatesAndReordersWithoutLosingAny) {
  struct Case {
    std::string chaos;
    bool duplicates, reorders;
  };
  const std::vector<std::string> lifecycle{"reservation.created", "reservation.dropped_off",
                                           "reservation.picked_up"};
  for (const Case& c : {Case{"duplicate=1", true, false}, Case{"reorder=0.5", false, true}}) {
    SCOPED_TRACE(c.chaos);
    WebhookReceiver receiver;
    // A slow receiver, so that each reservation's lane holds several events to choose from.
    Reply slow = Reply::JSON(200, "{}");
    slow.delay = 40ms;
    receiver.server().SetDefault(slow);
    HookSandbox sandbox({"--webhook-chaos", c.chaos, "--seed", "7", "--machines", "20"});
    for (int i = 0; i < 20; ++i) {
      const std::string id = Reservation(sandbox.api().Create("o-" + std::to_string(i), receiver.url(),
                                                              i % 2 ? "m-12345" : "m-67890"));
      ASSERT_EQ(sandbox.api().Act(id, "dropoffs").status, 200);
      ASSERT_EQ(sandbox.api().Act(id, "pickups").status, 200);
    }
    const size_t want = (c.duplicates ? 2 : 1) * 60;
    ASSERT_TRUE(receiver.WaitForDeliveries(want, 60s)) << receiver.deliveries().size();
    std::this_thread::sleep_for(500ms);
    const std::vector<WebhookDelivery> got = receiver.deliveries();
    EXPECT_EQ(got.size(), want);
    std::map<std::pair<std::string, std::string>, std::set<std::string>> ids;  // (reservation, type) -> ids
    std::map<std::string, int> copies;
    std::map<std::string, std::vector<std::string>> arrival;  // reservation -> types, first copies
    for (const WebhookDelivery& d : got) {
      ids[{d.reservation_id, d.type}].insert(d.id);
      if (copies[d.id]++ == 0) arrival[d.reservation_id].push_back(d.type);
    }
    EXPECT_EQ(ids.size(), 60u);
    for (const auto& [event, set] : ids) EXPECT_EQ(set.size(), 1u) << event.second << " of " << event.first;
    for (const auto& [id, n] : copies) EXPECT_EQ(n, c.duplicates ? 2 : 1) << id;
    int out_of_order = 0;
    for (const auto& [r, types] : arrival) {
      std::vector<std::string> sorted = types;
      std::sort(sorted.begin(), sorted.end(), [&](const std::string& x, const std::string& y) {
        return std::find(lifecycle.begin(), lifecycle.end(), x) < std::find(lifecycle.begin(), lifecycle.end(), y);
      });
      EXPECT_EQ(sorted, lifecycle) << r;
      out_of_order += types != lifecycle;
    }
    if (c.reorders) {
      EXPECT_GT(out_of_order, 0) << "nothing was held back";
    } else {
      EXPECT_EQ(out_of_order, 0);
    }
    ExpectSigned(got);
  }
}

// The secret: made at start when not given, shown on standard error and at its endpoint, and
// the one deliveries are signed with; a malformed one is refused at start.
TEST(SandboxWebhooks, TheSecretIsMadeShownAndChecked) {
  WebhookReceiver receiver;
  HookSandbox sandbox({}, /*with_secret=*/false);
  Answer shown = sandbox.api().Get("/_sandbox/webhooks/secret");
  ASSERT_EQ(shown.status, 200) << shown.body;
  const std::string secret = Text(shown.json, "secret");
  ASSERT_TRUE(secret.starts_with("whsec_")) << shown.body;
  Reservation(sandbox.api().Create("o-1", receiver.url()));
  ASSERT_TRUE(receiver.WaitForDeliveries(1, 20s));
  EXPECT_NE(sandbox.process().Stderr().find(secret), std::string::npos) << sandbox.process().Stderr();
  EXPECT_EQ(CheckSignature(receiver.deliveries()[0], secret), "");
  EXPECT_NE(CheckSignature(receiver.deliveries()[0], kSecret), "") << "a fixed secret, not a random one";

  const std::vector<std::string> bad{
      "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=",        // no whsec_
      "whsec_MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY",  // not base64 (padding missing)
      "whsec_MDEyMzQ1Njc4OWFiY2RlZg==",                      // 16 bytes
      "whsec_" + std::string(88, 'A'),                       // 66 bytes
      "whsec_"};
  for (const std::string& s : bad) {
    auto p = testing_support::SandboxProcess::Launch({"--listen", "127.0.0.1:0", "--webhook-secret", s});
    EXPECT_EQ(p->process().Wait(), 2) << s << ": " << p->Stderr();
    EXPECT_NE(p->Stderr().find("--webhook-secret"), std::string::npos) << p->Stderr();
  }
}

// https:// receivers: the certificate is verified against the trusted authorities
// (SSL_CERT_FILE here) under the URL's host name, while the connection goes to the address
// that was checked.
TEST(SandboxWebhooks, HTTPSReceiversAreVerified) {
  WebhookReceiver receiver;
  testing_support::Nginx nginx(receiver.port());
  ASSERT_EQ(nginx.error(), "");
  struct Case {
    std::string what, ca, host, state;
  };
  const std::vector<Case> cases{{"trusted, by address", nginx.ca_file(), "127.0.0.1", "delivered"},
                                {"trusted, by name", nginx.ca_file(), "localhost", "delivered"},
                                {"another authority", nginx.other_ca_file(), "127.0.0.1", "failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::ScopedEnv env;
    env.Set("SSL_CERT_FILE", c.ca);
    HookSandbox sandbox({"--webhook-retries", ""});
    const std::string id = Reservation(sandbox.api().Create(
        "o-1", "https://" + c.host + ":" + std::to_string(nginx.port()) + "/hooks"));
    const std::vector<json::Value> done =
        sandbox.api().Deliveries("reservation_id=" + id + "&state=" + c.state + "&wait=30");
    ASSERT_EQ(done.size(), 1u) << sandbox.api().Get("/_sandbox/webhooks").body;
    if (c.state == "failed") {
      const json::Value* attempts = done[0].Find("attempts");
      ASSERT_TRUE(attempts != nullptr && attempts->items.size() == 1u);
      EXPECT_NE(Text(attempts->items[0], "error").find("certificate"), std::string::npos)
          << Text(attempts->items[0], "error");
    }
  }
  // Both trusted attempts came through nginx, signed as ever; the untrusted one never did.
  ASSERT_EQ(receiver.deliveries().size(), 2u);
  ExpectSigned(receiver.deliveries());
}

// Only http:// and https:// URLs are taken at create.
TEST(SandboxWebhooks, AWebhookURLThatIsNotHTTPIsRefusedAtCreate) {
  HookSandbox sandbox;
  for (const std::string url : {"ftp://127.0.0.1/hooks", "file:///etc/passwd", "127.0.0.1:8080/hooks",
                                "javascript:alert(1)", "gopher://127.0.0.1:70/"}) {
    Answer a = sandbox.api().Create("o-1", url);
    EXPECT_EQ(a.status, 400) << url << ": " << a.body;
  }
  EXPECT_EQ(sandbox.api().Deliveries().size(), 0u);
}

}  // namespace
}  // namespace webhook_tests
