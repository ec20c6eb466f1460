// The sandbox's rules as a platform team meets them, against the real program: machines out of
// service, the reset between tests, and the request log as a record of what went each way,
// kept or cleared in a data file across restarts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/net.h"
#include "support/process.h"
#include "support/sandbox_process.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunQuaylock;
using testing_support::RunResult;
using testing_support::SandboxProcess;

constexpr const char* kKey = "sbx-rules-key-77";
constexpr const char* kPackaging = R"({"width":300,"height":300,"depth":300,"weight":2000})";

std::string Text(const json::Value& v, std::string_view path) {
  const json::Value* at = &v;
  for (;;) {
    const size_t dot = path.find('.');
    at = at->Find(path.substr(0, dot));
    if (at == nullptr) return "";
    if (dot == std::string_view::npos) return at->text;
    path.remove_prefix(dot + 1);
  }
}

json::Value Parse(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

struct Answer {
  int status = 0;
  std::string body;
  json::Value json() const { return Parse(body); }
};

// One request by curl, as a test script would send it.
Answer Curl(const std::string& method, const std::string& url, const std::string& body = "",
            const char* key = nullptr) {
  std::vector<std::string> args{"-s", "-X", method, "-w", "\n%{http_code}"};
  if (key != nullptr) args.insert(args.end(), {"-H", std::string("X-API-Key: ") + key});
  if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
  args.push_back(url);
  RunResult r = testing_support::Run(testing_support::FindProgram("curl"), args);
  EXPECT_EQ(r.status, 0) << method << " " << url << ": " << r.err;
  const size_t nl = r.out.rfind('\n');
  if (nl == std::string::npos) return {};
  return {std::atoi(r.out.c_str() + nl + 1), r.out.substr(0, nl)};
}

// A sandbox and the client pointed at it; with a data file it can be restarted on it.
class Rules : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--api-key", kKey, "--seed", "7", "--machines", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    sandbox_.reset();  // the file is let go before the next start opens it
    sandbox_ = std::make_unique<SandboxProcess>(args);
    env_.env["DELIVERY_API_KEY"] = sandbox_->api_key();
    env_.env["DELIVERY_API_URL"] = sandbox_->url();
  }
  void StartWithData() {
    if (dir_.empty()) dir_ = testing_support::MakeTempDir();
    Start({"--data", dir_ + "/world.db"});
  }

  RunResult Quaylock(const std::vector<std::string>& args) { return RunQuaylock(args, env_); }
  json::Value Ok(const std::vector<std::string>& args) {
    RunResult r = Quaylock(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    return Parse(r.out);
  }
  // The message of the API error that a failed run printed, or "" when it did not fail so.
  std::string Refusal(const std::vector<std::string>& args) {
    RunResult r = Quaylock(args);
    EXPECT_EQ(r.status, 1) << args[0] << ": " << r.out;
    const size_t at = r.err.find("API error ");
    return at == std::string::npos ? r.err : r.err.substr(at, r.err.find('\n', at) - at);
  }
  std::string Create(const std::string& machine, const std::string& order) {
    return Text(Ok({"create-reservation", "--machine-id", machine, "--platform-order-id", order, "--packaging",
                    kPackaging}),
                "reservation_id");
  }
  std::string Status(const std::string& id) { return Text(Ok({"get-reservation", "--reservation-id", id}), "status"); }
  std::string CellState(const std::string& machine, const std::string& cell) {
    const json::Value m = Ok({"get-machine", "--machine-id", machine});
    for (const json::Value& c : m.Find("cells")->items) {
      if (Text(c, "cell_id") == cell) return Text(c, "state");
    }
    return "";
  }
  Answer Operator(const std::string& method, const std::string& path, const std::string& body = "") {
    return Curl(method, sandbox_->url() + path, body);
  }
  // The request log's records that `query` selects, newest first.
  std::vector<json::Value> Logged(const std::string& query) {
    const Answer a = Operator("GET", "/_sandbox/requests?" + query);
    EXPECT_EQ(a.status, 200) << query << ": " << a.body;
    const json::Value got = a.json();
    const json::Value* list = got.Find("requests");
    return list != nullptr ? list->items : std::vector<json::Value>{};
  }

  std::unique_ptr<SandboxProcess> sandbox_;
  RunOptions env_;
  std::string dir_;
};

// Out of service, a machine takes no parcel and opens no door; what is inside can still go.
TEST_F(Rules, MachinesOutOfServiceRefuseDropOffsAndDoorsButLetParcelsOut) {
  Start();
  for (const std::string status : {"OFFLINE", "MAINTENANCE"}) {
    SCOPED_TRACE(status);
    const std::string waiting = Create("m-67890", "order-waiting-" + status);
    const std::string inside = Create("m-67890", "order-inside-" + status);
    Ok({"dropoff", "--reservation-id", inside});
    const std::string cell = Text(Ok({"get-reservation", "--reservation-id", waiting}), "cell.cell_id");
    ASSERT_EQ(Operator("POST", "/_sandbox/machines/m-67890/status", R"({"status":")" + status + R"("})").status, 200);

    const std::string why = "machine m-67890 is " + status + ", not ONLINE";
    EXPECT_EQ(Refusal({"dropoff", "--reservation-id", waiting}),
              "API error 409: cannot drop off reservation " + waiting + ": " + why);
    for (const std::string& id : {waiting, inside}) {
      EXPECT_EQ(Refusal({"manually-open-door", "--reservation-id", id, "--reason", "stuck"}),
                "API error 409: cannot open the door of reservation " + id + ": " + why);
    }
    // The refusals changed nothing.
    EXPECT_EQ(Status(waiting), "PENDING");
    EXPECT_EQ(CellState("m-67890", cell), "RESERVED");

    EXPECT_EQ(Text(Ok({"pickup", "--reservation-id", inside}), "status"), "PICKED_UP");
    EXPECT_EQ(Text(Ok({"cancel-reservation", "--reservation-id", waiting}), "status"), "CANCELLED");
    ASSERT_EQ(Operator("POST", "/_sandbox/machines/m-67890/status", R"({"status":"ONLINE"})").status, 200);
  }

  // The help examples' reservation replays its lifecycle only on a machine in service.
  ASSERT_EQ(Operator("POST", "/_sandbox/machines/m-12345/status", R"({"status":"OFFLINE"})").status, 200);
  Ok({"cancel-reservation", "--reservation-id", "res-12345"});
  EXPECT_EQ(Refusal({"dropoff", "--reservation-id", "res-12345"}),
            "API error 409: cannot drop off reservation res-12345: machine m-12345 is OFFLINE, not ONLINE");
  EXPECT_EQ(Status("res-12345"), "CANCELLED");
}

// Test after test against one sandbox: a reset leaves nothing of the last test behind, in
// memory and in the data file, and the keys still work.
TEST_F(Rules, ResetPutsTheSeededWorldBackInMemoryAndInTheFile) {
  for (const bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "with --data" : "in memory");
    durable ? StartWithData() : Start();
    const std::string first = Create("m-12345", "order-reset");
    const json::Value fresh = Ok({"get-reservation", "--reservation-id", first});
    Ok({"dropoff", "--reservation-id", "res-12345"});
    Ok({"request-maintenance", "--machine-id", "m-67890", "--cell-id", "cell-67890-03", "--notes", "jammed",
        "--block-cell-immediately"});
    ASSERT_EQ(Operator("POST", "/_sandbox/machines/m-67890/status", R"({"status":"MAINTENANCE"})").status, 200);

    const Answer reset = Operator("POST", "/_sandbox/reset");
    EXPECT_EQ(reset.status, 200) << reset.body;
    EXPECT_EQ(reset.body, R"({"reset":true})");
    for (int round = 0; round < (durable ? 2 : 1); ++round) {
      if (round == 1) StartWithData();  // the file holds the reset world too
      SCOPED_TRACE(round == 1 ? "after a restart" : "at once");
      EXPECT_NE(Refusal({"get-reservation", "--reservation-id", first}).find("API error 404"), std::string::npos);
      EXPECT_EQ(Status("res-12345"), "PENDING");
      const json::Value m = Ok({"get-machine", "--machine-id", "m-67890"});
      EXPECT_EQ(Text(m, "status"), "ONLINE");
      EXPECT_EQ(Text(m, "available_cells"), "18");
      const Answer tickets = Operator("GET", "/_sandbox/machines/m-67890");
      EXPECT_EQ(tickets.json().Find("maintenances")->items.size(), 0u) << tickets.body;
      const std::vector<json::Value> log = Logged("");
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(Text(log.back(), "target"), "/_sandbox/reset");
    }
    // What comes next is what came first after a fresh start: the same id and codes.
    const json::Value again = Ok({"get-reservation", "--reservation-id", Create("m-12345", "order-reset")});
    for (const char* member : {"reservation_id", "dropoff_code", "pickup_code", "cell.cell_id"}) {
      EXPECT_EQ(Text(again, member), Text(fresh, member)) << member;
    }
  }
}

// Cleared with a data file, the log stays cleared after a restart; what came later stays.
TEST_F(Rules, ClearingTheLogClearsItInTheFileToo) {
  StartWithData();
  Create("m-12345", "order-before-clear");
  Ok({"echo", "--message", "before"});
  EXPECT_EQ(Operator("DELETE", "/_sandbox/requests").status, 200);
  Ok({"echo", "--message", "after"});
  const std::vector<json::Value> kept = Logged("");
  ASSERT_EQ(kept.size(), 2u);  // the clearing itself, and the echo after it
  StartWithData();
  const std::vector<json::Value> restarted = Logged("");
  ASSERT_EQ(restarted.size(), 2u);
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(Text(restarted[i], "target"), Text(kept[i], "target"));
    EXPECT_EQ(Text(restarted[i], "body"), Text(kept[i], "body"));
  }
  EXPECT_TRUE(Logged("body.message=before").empty());
  EXPECT_TRUE(Logged("body.platform_order_id=order-before-clear").empty());
  EXPECT_EQ(Logged("body.message=after").size(), 1u);
}

// The log keeps what went back as well as what came in, and its filters read JSON as JSON.
TEST_F(Rules, TheLogKeepsAnswersAndFiltersNumbersAsNumbers) {
  Start({"--machines", "2000"});
  const std::string id = Create("m-12345", "order-logged");
  Ok({"get-reservation", "--reservation-id", id});
  // A search of every machine answers far more than is kept of an answer.
  const std::string search = R"({"latitude":37.7749,"longitude":-122.4194,"radius":20000,"limit":500})";
  const Answer big = Curl("POST", sandbox_->url() + "/api/delivery/external/v1/machines/search", search, kKey);
  ASSERT_EQ(big.status, 200);
  ASSERT_GT(big.body.size(), 64u * 1024);

  const std::vector<json::Value> creates = Logged("answer.reservation_id=" + id);
  ASSERT_EQ(creates.size(), 2u) << id;  // the create and the get that read it back
  const json::Value& create = creates[1];
  EXPECT_EQ(Text(create, "method"), "POST");
  const std::string answer = Text(create, "answer_body");
  EXPECT_EQ(Text(Parse(answer), "platform_order_id"), "order-logged");
  EXPECT_EQ(Text(create, "answer_bytes"), std::to_string(answer.size()));
  EXPECT_FALSE(create.Find("answer_truncated")->boolean);

  const std::vector<json::Value> searches = Logged("path=/api/delivery/external/v1/machines/search");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(Text(searches[0], "answer_bytes"), std::to_string(big.body.size()));
  EXPECT_TRUE(searches[0].Find("answer_truncated")->boolean);
  EXPECT_EQ(Text(searches[0], "answer_body"), big.body.substr(0, 64 * 1024));

  const struct {
    std::string query;
    size_t found;
  } filters[] = {
      {"body.packaging.width=300", 1},
      {"body.packaging.width=300.0", 1},
      {"body.packaging.width=3e2", 1},
      {"body.packaging.width=300.5", 0},
      {"body.packaging.width=0x12C", 0},  // not a JSON number: compared as text
      {"body.platform_order_id=order-logged", 1},
      {"body.radius=20000.00", 1},
      {"answer.cell.size=M", 2},
      {"answer.cell.max_weight_kg=20.0", 2},
      {"answer.status=PENDING&method=POST", 1},
      {"answer.platform_order_id=order-logged&body.packaging.depth=300", 1},
      {"seq=3&path=/api/delivery/external/v1/machines/search", 1},  // create, get, search
      {"seq=3&method=GET", 0},
  };
  for (const auto& f : filters) EXPECT_EQ(Logged(f.query).size(), f.found) << f.query;

  const Answer bad = Operator("GET", "/_sandbox/requests?bodies=1");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Text(bad.json(), "message"),
            "unknown parameter bodies; filter by method, path, status, request_id, key, fault, seq, body.MEMBER, "
            "answer.MEMBER, after or limit");
}

}  // namespace
