// The check that every webhook body the tests receive keeps to sandbox/openapi.json
// (WebhookReceiver runs it on whatever it got): it must pass a body made of what the real
// sandbox answers for a reservation, and refuse each way a body can be wrong, or the check
// on the deliveries would prove nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/net.h"
#include "support/process.h"
#include "support/sandbox_process.h"
#include "support/webhook_schema.h"

namespace {

std::string Event(const std::string& type, const std::string& data,
                  const std::string& timestamp = "2030-01-01T00:05:00Z") {
  return R"({"type":")" + type + R"(","timestamp":")" + timestamp + R"(","data":)" + data + "}";
}

TEST(WebhookPayloadSchema, PassesTheSandboxsReservationAndRefusesEveryWrongBody) {
  testing_support::SandboxProcess sandbox;
  const testing_support::RunResult got = testing_support::Run(
      testing_support::FindProgram("curl"),
      {"-sf", "-H", "X-API-Key: " + sandbox.api_key(), sandbox.url() + "/api/delivery/external/v1/reservations/res-12345"});
  ASSERT_EQ(got.status, 0) << got.err;
  std::string pending = got.out;  // the example reservation, PENDING
  while (!pending.empty() && (pending.back() == '\n' || pending.back() == ' ')) pending.pop_back();
  ASSERT_NE(pending.find(R"("status":"PENDING")"), std::string::npos) << pending;
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = pending;
    s.replace(s.find(from), from.size(), to);
    return s;
  };

  struct Case {
    const char* what;
    std::string body;
    bool described;
  } cases[] = {
      {"created, as GET answered", Event("reservation.created", pending), true},
      {"a door opened while pending", Event("reservation.door_opened", pending), true},
      {"expired", Event("reservation.expired", with(R"("status":"PENDING")", R"("status":"EXPIRED")")), true},
      {"dropped off but still pending", Event("reservation.dropped_off", pending), false},
      {"completed but cancelled", Event("reservation.completed", with(R"("status":"PENDING")", R"("status":"CANCELLED")")), false},
      {"a type no webhook has", Event("reservation.moved", pending), false},
      {"a timestamp that is not RFC 3339", Event("reservation.created", pending, "2030-01-01 00:05"), false},
      {"data without its drop-off code", Event("reservation.created", with(R"("dropoff_code":)", R"("drop_code":)")), false},
      {"a member beside type, timestamp and data",
       R"({"type":"reservation.created","timestamp":"2030-01-01T00:05:00Z","id":"x","data":)" + pending + "}", false},
      {"data that is not a reservation", Event("reservation.created", "{}"), false},
      {"not JSON", "{\"type\":", false},
  };
  std::vector<std::string> bodies;
  for (const Case& c : cases) bodies.push_back(c.body);
  const std::vector<std::string> verdicts = testing_support::CheckWebhookPayloads(bodies);
  ASSERT_EQ(verdicts.size(), bodies.size()) << verdicts.front();
  for (size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(verdicts[i].empty(), cases[i].described) << cases[i].what << ": " << verdicts[i] << "\n" << bodies[i];
  }
}

}  // namespace
