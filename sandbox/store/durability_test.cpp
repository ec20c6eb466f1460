// kill -9 at random moments while parallel clients create reservations and step them through
// their lifecycles, then a restart on the same file: every answer a client received holds.
// With many clients most commits hold several requests' changes, each answered only after
// the commit.
// A reservation is as the client was told, or one step further when the client sent that
// step and the kill took the answer; each restart continues the lifecycles where they stood.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/api_path.h"
#include "json/json.h"
#include "support/child_process.h"
#include "support/sandbox_process.h"

namespace quaylock::sandbox {
namespace {

namespace fs = std::filesystem;
using testing_support::PortOfStartLine;
using testing_support::SandboxProcess;

const std::string kReservations = std::string(base::kAPIPrefix) + "/reservations";

// What one client was told about one of its reservations.
struct Told {
  std::string status;
  std::string cell_id, dropoff_code, pickup_code;
  std::optional<std::string> sent;  // a step whose answer never came
};

std::string Member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m != nullptr ? m->text : "";
}

class Client {
 public:
  Client(int index, std::string key) : index_(index), key_(std::move(key)), rng_(index * 7919 + 1) {}

  // Works against the sandbox on `port` until a request gets no answer (the kill).
  void Run(int port) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_keep_alive(true);
    cli.set_connection_timeout(2);
    cli.set_read_timeout(10);
    cli_ = &cli;
    while (Step()) {
    }
    cli_ = nullptr;
  }

  // Checks every reservation against the sandbox on `port`.
  void Verify(int port) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_keep_alive(true);
    cli_ = &cli;
    for (auto& [id, told] : told_) {
      if (!Resolve(id, told)) Fail("no answer for " + id);
    }
    cli_ = nullptr;
  }

  const std::vector<std::string>& failures() const { return failures_; }
  size_t reservations() const { return told_.size(); }
  int steps() const { return steps_; }

 private:
  httplib::Headers Headers() const { return {{"X-API-Key", key_}}; }
  void Fail(std::string what) { failures_.push_back("client " + std::to_string(index_) + ": " + what); }

  // One request; false when it got no answer.
  bool Step() {
    if (pending_create_) return Create();
    std::vector<std::string> ongoing;
    for (const auto& [id, t] : told_) {
      if (t.status == "PENDING" || t.status == "DROPPED_OFF" || t.sent) ongoing.push_back(id);
    }
    if (ongoing.size() < 3 && rng_() % 3 != 0) {
      pending_create_ = "o-" + std::to_string(index_) + "-" + std::to_string(orders_++);
      return Create();
    }
    if (ongoing.empty()) return Create();
    const std::string id = ongoing[rng_() % ongoing.size()];
    return Act(id, told_[id]);
  }

  // Sends the create of pending_create_, again after a kill took its answer: the same order
  // on the same machine gives back the reservation made the first time, if it was.
  bool Create() {
    if (!pending_create_) pending_create_ = "o-" + std::to_string(index_) + "-" + std::to_string(orders_++);
    const std::string body = R"({"machine_id":")" + std::string(index_ % 2 ? "m-67890" : "m-12345") +
                             R"(","platform_order_id":")" + *pending_create_ +
                             R"(","grace_period_pickup":0,"packaging":{"width":100,"height":80,"depth":60,"weight":700}})";
    httplib::Result res = cli_->Post(kReservations, Headers(), body, "application/json");
    if (!res) return false;
    pending_create_.reset();
    if (res->status == 409) return true;  // every cell taken for now
    base::Result<json::Value> v = json::Parse(res->body);
    if ((res->status != 201 && res->status != 200) || !v) {
      Fail("create answered " + std::to_string(res->status) + " " + res->body);
      return true;
    }
    const std::string id = Member(*v, "reservation_id");
    if (auto known = told_.find(id); known != told_.end()) {
      Compare(id, known->second, *v);
    } else {
      const json::Value* cell = v->Find("cell");
      told_[id] = Told{Member(*v, "status"), cell != nullptr ? Member(*cell, "cell_id") : "",
                       Member(*v, "dropoff_code"), Member(*v, "pickup_code"), std::nullopt};
    }
    ++steps_;
    return true;
  }

  // Fetches `id` and takes its status as known; it must be the told one or the step sent.
  bool Resolve(const std::string& id, Told& t) {
    httplib::Result res = cli_->Get(kReservations + "/" + id, Headers());
    if (!res) return false;
    base::Result<json::Value> v = json::Parse(res->body);
    if (res->status != 200 || !v) {
      Fail("GET " + id + " answered " + std::to_string(res->status) + " " + res->body);
      return true;
    }
    Compare(id, t, *v);
    return true;
  }

  void Compare(const std::string& id, Told& t, const json::Value& v) {
    const std::string status = Member(v, "status");
    const json::Value* cell = v.Find("cell");
    if (status != t.status && status != t.sent.value_or("")) {
      Fail(id + " is " + status + ", told " + t.status + (t.sent ? " (sent " + *t.sent + ")" : ""));
    }
    if (Member(v, "dropoff_code") != t.dropoff_code || Member(v, "pickup_code") != t.pickup_code ||
        cell == nullptr || Member(*cell, "cell_id") != t.cell_id) {
      Fail(id + " changed its codes or cell");
    }
    t.status = status;
    t.sent.reset();
  }

  bool Act(const std::string& id, Told& t) {
    if (t.sent) return Resolve(id, t);
    const bool forward = rng_() % 4 != 0;
    std::string path, to;
    if (t.status == "PENDING") {
      path = forward ? "dropoffs" : "deletes";
      to = forward ? "DROPPED_OFF" : "CANCELLED";
    } else {
      path = forward ? "pickups" : "abandons";
      to = forward ? "PICKED_UP" : "ABANDONED";
    }
    t.sent = to;
    httplib::Result res =
        cli_->Post(kReservations + "/" + id + "/" + path, Headers(), "", "application/json");
    if (!res) return false;
    base::Result<json::Value> v = json::Parse(res->body);
    if (res->status != 200 || !v || Member(*v, "status") != to) {
      Fail(path + " of " + id + " (told " + t.status + ") answered " + std::to_string(res->status) +
           " " + res->body);
      t.sent.reset();
      return true;
    }
    Compare(id, t, *v);
    ++steps_;
    return true;
  }

  int index_;
  std::string key_;
  std::mt19937 rng_;
  httplib::Client* cli_ = nullptr;
  std::map<std::string, Told> told_;
  std::optional<std::string> pending_create_;
  int orders_ = 0;
  int steps_ = 0;
  std::vector<std::string> failures_;
};

// `client_count` clients against a sandbox killed `rounds` times, then the check of every answer.
void KillAndCheck(int client_count, int rounds) {
  char dir_template[] = "/tmp/sandbox-kill-XXXXXX";
  const fs::path dir = mkdtemp(dir_template);
  const std::string file = dir / "world.db";
  const std::vector<std::string> args{"--data", file, "--api-key", "kill-key-a", "--api-key",
                                      "kill-key-b", "--machines", "10"};
  std::vector<Client> clients;
  for (int i = 0; i < client_count; ++i) clients.emplace_back(i, i % 2 ? "kill-key-b" : "kill-key-a");
  std::mt19937 rng(20240917);
  int kills = 0;
  for (int round = 0; round < rounds; ++round) {
    testing_support::RunUntilKilled(args, round, rng, client_count,
                                    [&clients](int i, int port) { clients[i].Run(port); });
    ++kills;
  }

  auto last = SandboxProcess::Launch(args);
  const int port = PortOfStartLine(last->process().ReadLine());
  ASSERT_GT(port, 0) << last->Stderr();
  size_t reservations = 0;
  int steps = 0;
  for (Client& c : clients) {
    c.Verify(port);
    for (const std::string& f : c.failures()) ADD_FAILURE() << f;
    reservations += c.reservations();
    steps += c.steps();
  }
  last->process().Signal(SIGTERM);
  EXPECT_EQ(last->process().Wait(), 0) << last->Stderr();
  // Enough happened between the kills for the check to mean something.
  EXPECT_GT(reservations, 100u);
  EXPECT_GT(steps, 400);
  std::printf("%d kills, %zu reservations, %d acknowledged steps\n", kills, reservations, steps);
  fs::remove_all(dir);
}

TEST(SandboxDurability, KillNineAtRandomMomentsLosesNothingAcknowledged) { KillAndCheck(4, 56); }

// Enough concurrent requests that commits are shared by several of them.
TEST(SandboxDurability, ConcurrentClientsSharingCommitsLoseNothingAcknowledged) {
  KillAndCheck(32, 14);
}

}  // namespace
}  // namespace quaylock::sandbox
