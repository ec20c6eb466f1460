// Events the world makes by itself: deadlines on a real clock, with no request to bring the
// world to the present, and the autopilot's couriers and customers, whose plan a seed and a
// frozen clock make the same on every run.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/webhook_receiver.h"
#include "webhooks/hook_sandbox.h"

namespace webhook_tests {
namespace {

using namespace std::chrono_literals;
using testing_support::WebhookDelivery;
using testing_support::WebhookReceiver;

std::vector<std::string> TypesOf(const std::vector<WebhookDelivery>& ds, const std::string& reservation) {
  std::vector<std::string> out;
  for (const WebhookDelivery& d : ds) {
    if (d.reservation_id == reservation) out.push_back(d.type);
  }
  return out;
}

// On the real clock a deadline falls due by itself: the drop-off that never came and the end
// of a pick-up grace period each send their event with nobody asking the sandbox anything.
TEST(SandboxWorldEvents, DeadlinesOnTheRealClockSendTheirEventsUnasked) {
  WebhookReceiver receiver;
  HookSandbox sandbox;
  SandboxApi& api = sandbox.api();
  // b is picked up with no grace period, then a is made with its drop-off due at once; after
  // that nobody asks the sandbox anything until both deadlines have sent their events.
  Answer fetched = api.Create("o-2", receiver.url(), "m-12345",
                              R"("eta_minutes":0,"grace_period_dropoff":1,"grace_period_pickup":0)");
  ASSERT_EQ(fetched.status, 201) << fetched.body;
  const std::string b = Text(fetched.json, "reservation_id");
  ASSERT_EQ(api.Act(b, "dropoffs").status, 200);
  ASSERT_EQ(api.Act(b, "pickups").status, 200);
  Answer lapsed = api.Create("o-1", receiver.url(), "m-12345", R"("eta_minutes":0,"grace_period_dropoff":0)");
  ASSERT_EQ(lapsed.status, 201) << lapsed.body;
  const std::string a = Text(lapsed.json, "reservation_id");
  ASSERT_TRUE(receiver.WaitUntil(
      [&](const std::vector<WebhookDelivery>& ds) {
        return TypesOf(ds, a).size() == 2 && TypesOf(ds, b).size() == 4;
      },
      20s))
      << [&] {
           std::string seen;
           for (const WebhookDelivery& d : receiver.deliveries()) seen += d.reservation_id + " " + d.type + "\n";
           return seen;
         }();
  const std::vector<WebhookDelivery> got = receiver.deliveries();
  EXPECT_EQ(TypesOf(got, a), (std::vector<std::string>{"reservation.created", "reservation.expired"}));
  EXPECT_EQ(TypesOf(got, b), (std::vector<std::string>{"reservation.created", "reservation.dropped_off",
                                                       "reservation.picked_up", "reservation.completed"}));
  EXPECT_EQ(Text(api.Reservation(a).json, "status"), "EXPIRED");
}

// One run of the autopilot: `count` reservations, then a day and a half of the frozen clock in
// steps of a few hours; every event as (event time, reservation, type), and the log's order.
struct AutopilotRun {
  std::vector<std::tuple<std::string, std::string, std::string>> events;
  std::vector<std::string> log;  // "reservation type", newest first
};

AutopilotRun RunAutopilot(const std::string& seed, int count) {
  WebhookReceiver receiver;
  HookSandbox sandbox({"--clock", "2030-01-01T00:00:00Z", "--autopilot", "--seed", seed,
                       "--autopilot-absent", "courier=0.3,customer=0.3", "--machines", "40"});
  SandboxApi& api = sandbox.api();
  int made = 0;
  for (int i = 0; i < count; ++i) {
    Answer a = api.Create("o-" + std::to_string(i), receiver.url(), i % 2 ? "m-12345" : "m-67890",
                          R"("eta_minutes":)" + std::to_string(10 + 7 * i));
    made += a.status == 201;
  }
  EXPECT_EQ(made, count);
  for (int step = 0; step < 9; ++step) EXPECT_EQ(api.Advance(4 * 3600).status, 200);
  AutopilotRun run;
  // Every reservation ends: created, then either expired, or dropped off and then picked up
  // and completed, or left (its customer never came).
  receiver.WaitUntil(
      [&](const std::vector<WebhookDelivery>& ds) {
        return ds.size() >= static_cast<size_t>(2 * count) &&
               api.Deliveries("state=pending").empty();
      },
      30s);
  for (const WebhookDelivery& d : receiver.deliveries()) run.events.emplace_back(d.event_time, d.reservation_id, d.type);
  std::sort(run.events.begin(), run.events.end());
  for (const json::Value& e : api.Deliveries("limit=1000")) {
    run.log.push_back(Text(e, "reservation_id") + " " + Text(e, "type"));
  }
  return run;
}

TEST(SandboxWorldEvents, TheAutopilotFollowsTheSamePlanForTheSameSeed) {
  const AutopilotRun first = RunAutopilot("42", 24);
  const AutopilotRun again = RunAutopilot("42", 24);
  EXPECT_EQ(first.events, again.events);
  EXPECT_EQ(first.log, again.log);
  // The plan took every path: couriers and customers who came, and some who did not.
  std::map<std::string, int> types;
  for (const auto& [at, id, type] : first.events) ++types[type];
  EXPECT_EQ(types["reservation.created"], 24);
  for (const char* type : {"reservation.dropped_off", "reservation.picked_up", "reservation.completed",
                           "reservation.expired"}) {
    EXPECT_GT(types[type], 0) << type;
  }
  EXPECT_LT(types["reservation.picked_up"], types["reservation.dropped_off"]) << "some customers never came";
  EXPECT_EQ(types["reservation.picked_up"], types["reservation.completed"]);
}

}  // namespace
}  // namespace webhook_tests
