// The real program against the real sandbox: a whole reservation lifecycle and a machine
// search, as a platform would run them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/process.h"
#include "support/sandbox_process.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunQuaylock;
using testing_support::RunResult;
using testing_support::SandboxProcess;

// Runs quaylock as a child process against a sandbox process and judges it by exit status, printed
// JSON and error text. The fixture gives its sandbox's URL and key to each run through the
// environment, and GoogleTest builds a new fixture per test, so reservations made in one test are
// not seen by the other. Ids read from one answer feed the next command, which makes the order of
// calls matter. The last test stands apart from the fixture: it cuts a shell script out of the
// documentation and runs it under bash with a sandbox of its own.
class SandboxSession : public ::testing::Test {
 protected:
  SandboxSession() : sandbox_({"--api-key", "sbx-e2e-key-123", "--seed", "7"}) {
    // Set in the body, after sandbox_ is constructed, because the URL and key are read from the
    // started sandbox.
    env_.env["DELIVERY_API_KEY"] = sandbox_.api_key();
    env_.env["DELIVERY_API_URL"] = sandbox_.url();
  }

  // Runs quaylock and returns its parsed answer, failing the test unless it succeeded.
  json::Value Ok(const std::vector<std::string>& args) {
    // args must not be empty: args[0], the command name, labels the failures below.
    RunResult r = RunQuaylock(args, env_);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << args[0];
    // The checks are EXPECT, since ASSERT cannot be used in a function that returns a value.
    // Output that does not parse therefore yields an empty Value, and the caller carries on with
    // it.
    auto v = json::Parse(r.out);
    EXPECT_TRUE(v) << r.out;
    EXPECT_EQ(r.out.find(sandbox_.api_key()), std::string::npos);
    return v ? *v : json::Value{};
  }

  // A missing member gives "", the same as an empty one, so callers that need a value must check
  // for it.
  static std::string Member(const json::Value& v, const std::string& key) {
    const json::Value* m = v.Find(key);
    return m ? m->text : "";
  }

  SandboxProcess sandbox_;
  RunOptions env_;
};

TEST_F(SandboxSession, ReservationLifecycle) {
  json::Value created = Ok({"create-reservation", "--machine-id", "m-12345", "--platform-order-id", "order-e2e-1",
                            "--packaging",
                            R"({"width":300,"height":300,"depth":300,"weight":2000,"cooling_required":false,"heating_required":false})",
                            "--notes", "Fragile <glass> & more", "--eta-minutes", "30"});
  const std::string id = Member(created, "reservation_id");
  // Stops here without an id, because every later step names this reservation.
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Member(created, "status"), "PENDING");
  EXPECT_EQ(Member(created, "notes"), "Fragile <glass> & more");

  EXPECT_EQ(Member(Ok({"get-reservation", "--reservation-id", id}), "status"), "PENDING");
  json::Value listed = Ok({"list-ongoing-reservations", "--page-size", "10"});
  bool listed_ours = false;
  for (const auto& [k, v] : listed.members) {
    if (k != "reservations") continue;
    for (const json::Value& r : v.items) listed_ours = listed_ours || Member(r, "reservation_id") == id;
  }
  EXPECT_TRUE(listed_ours);

  Ok({"dropoff", "--reservation-id", id});
  EXPECT_EQ(Member(Ok({"get-reservation", "--reservation-id", id}), "status"), "DROPPED_OFF");
  Ok({"manually-open-door", "--reservation-id", id, "--reason", "courier needs help"});
  // Opening the door by hand must leave the status alone, so the pickup that follows still starts
  // from DROPPED_OFF.
  EXPECT_EQ(Member(Ok({"get-reservation", "--reservation-id", id}), "status"), "DROPPED_OFF");
  Ok({"pickup", "--reservation-id", id});
  EXPECT_EQ(Member(Ok({"get-reservation", "--reservation-id", id}), "status"), "PICKED_UP");

  // A transition the lifecycle does not allow is the server's error, wrapped by the command.
  RunResult again = RunQuaylock({"cancel-reservation", "--reservation-id", id}, env_);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  // The leading newline requires the error to start a line of its own, after other output on
  // standard error.
  EXPECT_NE(again.err.find("\nError: cancel reservation request failed: API error 409: "), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("=== REQUEST FAILED - DUMPING DEBUG INFO ==="), std::string::npos);
  // The debug dump is in this text, so the key must be absent from the dump as well.
  EXPECT_EQ(again.err.find(sandbox_.api_key()), std::string::npos);

  // Cancelling a fresh reservation works; an unknown one is a 404.
  // The client sends what the user wrote; the sandbox refuses a misspelt dimension, which the
  // client left out as unknown and so sent as 0.
  RunResult typo = RunQuaylock({"create-reservation", "--machine-id", "m-12345", "--platform-order-id",
                                "order-e2e-2", "--packaging", R"({"widht":300,"height":300,"depth":300,"weight":2000})"},
                               env_);
  EXPECT_EQ(typo.status, 1);
  EXPECT_NE(typo.err.find("API error 400: packaging.width must be greater than 0"), std::string::npos) << typo.err;
  json::Value second = Ok({"create-reservation", "--machine-id", "m-12345", "--platform-order-id", "order-e2e-2",
                           "--packaging", R"({"width":300,"height":300,"depth":300,"weight":2000})"});
  Ok({"cancel-reservation", "--reservation-id", Member(second, "reservation_id")});
  RunResult unknown = RunQuaylock({"get-reservation", "--reservation-id", "res-nope"}, env_);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("Error: get reservation request failed: API error 404"), std::string::npos);
}

// A create sent again for the same order and machine: the same body is the retry of a
// request whose answer got lost and gets the first reservation back; any other body is a
// platform's bug, refused with the member that differs.
TEST_F(SandboxSession, RepeatedCreateKeepsItsFirstBody) {
  const std::string packaging = R"({"width":300,"height":300,"depth":300,"weight":2000})";
  const std::vector<std::string> create = {"create-reservation", "--machine-id", "m-12345",
                                           "--platform-order-id", "order-e2e-repeat", "--packaging",
                                           packaging, "--notes", "Leave at the desk", "--eta-minutes", "20"};
  const std::string id = Member(Ok(create), "reservation_id");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Member(Ok(create), "reservation_id"), id);

  struct Case {
    std::vector<std::string> changed;  // replaces the flag's value, or is added
    std::string member;
  };
  const Case cases[] = {
      {{"--packaging", R"({"width":300,"height":300,"depth":310,"weight":2000})"}, "packaging.depth"},
      {{"--packaging", R"({"width":300,"height":300,"depth":300,"weight":2000,"cooling_required":true})"},
       "packaging.cooling_required"},
      {{"--notes", "Ring twice"}, "notes"},
      {{"--eta-minutes", "45"}, "eta_minutes"},
      {{"--grace-period-pickup", "60"}, "grace_period_pickup"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = create;
    auto at = std::find(args.begin(), args.end(), c.changed[0]);
    if (at != args.end()) {
      at[1] = c.changed[1];
    } else {
      args.insert(args.end(), c.changed.begin(), c.changed.end());
    }
    RunResult r = RunQuaylock(args, env_);
    EXPECT_EQ(r.status, 1) << c.member;
    EXPECT_NE(r.err.find("API error 409: platform order order-e2e-repeat already has reservation " + id +
                         ", created with another " + c.member + ": a repeated create must send the same body"),
              std::string::npos)
        << r.err;
  }
  // Refusals leave the reservation as it was, and the same body still gets it back.
  json::Value again = Ok(create);
  EXPECT_EQ(Member(again, "reservation_id"), id);
  EXPECT_EQ(Member(again, "notes"), "Leave at the desk");
  EXPECT_EQ(Member(again, "eta_minutes"), "20");
}

TEST_F(SandboxSession, MachineSearchAndMaintenance) {
  json::Value found = Ok({"search-machines", "--latitude", "37.7749", "--longitude", "-122.4194", "--radius", "3000",
                          "--packaging-width", "30", "--packaging-height", "20", "--packaging-depth", "15",
                          "--only-available-lockers", "--limit", "3"});
  // Points into found, which must stay alive and unchanged while machines is used.
  const json::Value* machines = nullptr;
  for (const auto& [k, v] : found.members)
    if (k == "machines") machines = &v;
  ASSERT_NE(machines, nullptr);
  // An empty list would let the loop below pass without checking anything, and items[0] is read
  // after it.
  ASSERT_FALSE(machines->items.empty());
  EXPECT_LE(machines->items.size(), 3u);
  // Starts below any distance, so a first machine at 0 m passes. Equal neighbours pass too: 0,
  // 120, 120 is accepted, 120, 80 is not.
  double last = -1;
  for (const json::Value& m : machines->items) {
    // std::stod throws on "", so a machine without a distance fails the test.
    double d = std::stod(Member(m, "distance_meters"));
    EXPECT_LE(d, 3000);
    EXPECT_GE(d, last);  // nearest first
    last = d;
  }

  const std::string machine = Member(machines->items[0], "machine_id");
  EXPECT_EQ(Member(Ok({"get-machine", "--machine-id", machine}), "machine_id"), machine);
  json::Value ticket = Ok({"request-maintenance", "--machine-id", machine, "--notes", "Touchscreen not responding"});
  EXPECT_FALSE(Member(ticket, "maintenance_id").empty());

  // env_ still carries the right key, so a 403 shows that the option wins over the environment.
  RunResult wrong_key = RunQuaylock({"get-machine", "--machine-id", machine, "--api-key", "wrong-key-999"}, env_);
  EXPECT_EQ(wrong_key.status, 1);
  EXPECT_NE(wrong_key.err.find("Error: get machine request failed: API error 403"), std::string::npos) << wrong_key.err;

  RunResult echo = RunQuaylock({"echo", "--message", "ping <1>"}, env_);
  EXPECT_EQ(echo.status, 0);
  EXPECT_EQ(echo.out, "{\n  \"message\": \"ping \\u003c1\\u003e\"\n}\n");
}

// The request-log example of docs/sandbox.md, run as written by a real shell.
TEST(SandboxDocs, RequestLogExampleRunsAsWritten) {
  const std::string doc = testing_support::ReadFile(std::string(QL_TEST_DATA_DIR) + "/../../docs/sandbox.md");
  const size_t section = doc.find("## Asking what the sandbox received");
  ASSERT_NE(section, std::string::npos);
  const size_t start = doc.find("```sh\n", section);
  ASSERT_NE(start, std::string::npos);
  const size_t end = doc.find("```\n", start + 6);
  const std::string script = "set -euo pipefail\n" + doc.substr(start + 6, end - start - 6);

  SandboxProcess sandbox({"--api-key", "sbx-docs-key-5"});
  RunOptions options;
  options.env["url"] = sandbox.url();
  options.env["key"] = sandbox.api_key();
  options.env["DELIVERY_API_URL"] = sandbox.url();
  options.env["DELIVERY_API_KEY"] = sandbox.api_key();
  options.env["PATH"] = testing_support::QuaylockPathDir() + ":" + std::getenv("PATH");
  // Another create for another order first: the example must pick out its own.
  ASSERT_EQ(RunQuaylock({"create-reservation", "--machine-id", "m-12345", "--platform-order-id", "order-other",
                         "--packaging", R"({"width":300,"height":300,"depth":300,"weight":2000})"},
                        options).status, 0);
  RunResult r = testing_support::Run("/bin/bash", {"-c", script}, options);
  EXPECT_EQ(r.status, 0) << script << r.out << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("^one create for order-test-1, request id [0-9a-f-]{36}\n$"))) << r.out;

  // Sent twice, the same order makes the example's own check fail.
  ASSERT_EQ(RunQuaylock({"create-reservation", "--machine-id", "m-12345", "--platform-order-id", "order-test-1",
                         "--packaging", R"({"width":300,"height":300,"depth":300,"weight":2000})"},
                        options).status, 0);
  const std::string check = script.substr(script.find("got=$("));
  RunResult twice = testing_support::Run("/bin/bash", {"-c", "set -euo pipefail\n" + check}, options);
  EXPECT_NE(twice.status, 0);
  EXPECT_NE(twice.out.find("expected one create"), std::string::npos) << twice.out;
}

}  // namespace
