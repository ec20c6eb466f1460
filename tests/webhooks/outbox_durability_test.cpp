// At least once through crashes: kill -9 at random moments while clients create reservations
// with webhooks and step them through their lifecycles, with the two receivers going up and
// down between runs (and answering a 500 now and then), then a restart on the same data file
// with both up. Every change the data file holds (an answered one, or one whose answer the kill
// took but that a read shows) has its event delivered, under one id however often it came, and
// no event comes of a change that did not happen.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/net.h"
#include "support/webhook_receiver.h"
#include "webhooks/hook_sandbox.h"

namespace webhook_tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ListenAt;
using testing_support::PortOfStartLine;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::SandboxProcess;
using testing_support::WebhookDelivery;
using testing_support::WebhookReceiver;

using Change = std::pair<std::string, std::string>;  // reservation id, event type

// A receiver that comes and goes on one port, keeping what it got across its lives.
class Flaky {
 public:
  explicit Flaky(int seed) : port_(testing_support::FreeLoopbackPort()), seed_(seed) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hooks"; }
  bool up() const { return receiver_ != nullptr; }
  void Up(bool with_failures) {
    if (receiver_) return;
    receiver_ = std::make_unique<WebhookReceiver>(ListenAt{"127.0.0.1", port_});
    if (with_failures) {
      receiver_->server().SetResponder([n = seed_](const RecordedRequest&) mutable {
        return ++n % 6 == 0 ? Reply::JSON(500, "{}") : Reply::JSON(200, "{}");
      });
    }
  }
  void Down() {
    if (!receiver_) return;
    receiver_->Stop();
    Keep();
    receiver_.reset();
  }
  // Everything received in every life so far.
  std::vector<WebhookDelivery> All() {
    if (receiver_) {
      std::vector<WebhookDelivery> all = kept_;
      for (WebhookDelivery& d : receiver_->deliveries()) all.push_back(std::move(d));
      return all;
    }
    return kept_;
  }

 private:
  void Keep() {
    for (WebhookDelivery& d : receiver_->deliveries()) kept_.push_back(std::move(d));
  }
  int port_;
  int seed_;
  std::unique_ptr<WebhookReceiver> receiver_;
  std::vector<WebhookDelivery> kept_;
};

// The event type of each step, and the status it leads to.
struct Step {
  const char* action;
  const char* status;
  const char* event;
};
constexpr Step kDropoff{"dropoffs", "DROPPED_OFF", "reservation.dropped_off"};
constexpr Step kPickup{"pickups", "PICKED_UP", "reservation.picked_up"};
constexpr Step kCancel{"deletes", "CANCELLED", "reservation.cancelled"};
constexpr Step kAbandon{"abandons", "ABANDONED", "reservation.abandoned"};

class Client {
 public:
  Client(int index, std::string key, std::vector<std::string> urls)
      : index_(index), key_(std::move(key)), urls_(std::move(urls)), rng_(index * 104729 + 3) {}

  // Works against the sandbox on `port` until a request gets no answer (the kill).
  void Run(int port) {
    SandboxApi api(port, key_);
    // Paced like a platform's traffic, so that a run leaves a few thousand events to check
    // rather than tens of thousands.
    while (StepOnce(api)) std::this_thread::sleep_for(5ms);
  }

  // Resolves what the last kill left unknown, against a sandbox that stays up.
  void Settle(int port) {
    SandboxApi api(port, key_);
    if (pending_order_ && !Create(api)) failures_.push_back("no answer to a create");
    for (auto& [id, r] : reservations_) {
      if (r.sent && !Resolve(api, id, r)) failures_.push_back("no answer for " + id);
    }
  }

  // The changes the sandbox acknowledged or showed, each of which must send its event.
  const std::set<Change>& changes() const { return changes_; }
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  struct Known {
    std::string status;
    std::optional<Step> sent;  // a step whose answer never came
  };

  bool StepOnce(SandboxApi& api) {
    if (pending_order_) return Create(api);
    std::vector<std::string> ongoing;
    for (const auto& [id, r] : reservations_) {
      if (r.sent || r.status == "PENDING" || r.status == "DROPPED_OFF") ongoing.push_back(id);
    }
    if (ongoing.size() < 3 && rng_() % 3 != 0) {
      pending_order_ = "o-" + std::to_string(index_) + "-" + std::to_string(orders_++);
      return Create(api);
    }
    if (ongoing.empty()) return true;
    const std::string id = ongoing[rng_() % ongoing.size()];
    Known& r = reservations_[id];
    if (r.sent) return Resolve(api, id, r);
    const bool forward = rng_() % 4 != 0;
    const Step step = r.status == "PENDING" ? (forward ? kDropoff : kCancel) : (forward ? kPickup : kAbandon);
    r.sent = step;
    Answer a = api.Act(id, step.action);
    if (a.status == 0) return false;
    if (a.status != 200 || Text(a.json, "status") != step.status) {
      failures_.push_back(id + " " + step.action + " answered " + std::to_string(a.status) + " " + a.body);
      r.sent.reset();
      return true;
    }
    Took(id, r, step);
    return true;
  }

  // The create of pending_order_; sent again after a kill took its answer, it gives back
  // the reservation made the first time, if it was.
  bool Create(SandboxApi& api) {
    const std::string& url = urls_[std::hash<std::string>{}(*pending_order_) % urls_.size()];
    Answer a = api.Create(*pending_order_, url, index_ % 2 ? "m-67890" : "m-12345", R"("grace_period_pickup":0)");
    if (a.status == 0) return false;
    pending_order_.reset();
    if (a.status == 409) return true;  // every cell taken for now
    const std::string id = Text(a.json, "reservation_id");
    if ((a.status != 201 && a.status != 200) || id.empty()) {
      failures_.push_back("create answered " + std::to_string(a.status) + " " + a.body);
      return true;
    }
    if (!reservations_.count(id)) reservations_[id] = Known{"PENDING", std::nullopt};
    changes_.insert({id, "reservation.created"});
    return true;
  }

  bool Resolve(SandboxApi& api, const std::string& id, Known& r) {
    Answer a = api.Reservation(id);
    if (a.status == 0) return false;
    const std::string status = Text(a.json, "status");
    if (status == r.sent->status) {
      Took(id, r, *r.sent);
    } else if (status != r.status) {
      failures_.push_back(id + " is " + status + ", known " + r.status);
    }
    r.sent.reset();
    return true;
  }

  void Took(const std::string& id, Known& r, const Step& step) {
    r.status = step.status;
    r.sent.reset();
    changes_.insert({id, step.event});
    // No pick-up grace: the clock completes it at once.
    if (std::string_view(step.status) == "PICKED_UP") changes_.insert({id, "reservation.completed"});
  }

  int index_;
  std::string key_;
  std::vector<std::string> urls_;
  std::mt19937 rng_;
  std::map<std::string, Known> reservations_;
  std::optional<std::string> pending_order_;
  int orders_ = 0;
  std::set<Change> changes_;
  std::vector<std::string> failures_;
};

TEST(SandboxWebhookOutbox, KillNineAtRandomMomentsDeliversEveryCommittedChangesEvent) {
  char dir_template[] = "/tmp/sandbox-outbox-XXXXXX";
  const fs::path dir = ::mkdtemp(dir_template);
  const std::string file = dir / "world.db";
  const std::vector<std::string> args{"--listen", "127.0.0.1:0", "--data", file, "--api-key", "kill-key",
                                      "--machines", "10", "--webhook-secret", std::string(kSecret),
                                      "--webhook-timeout", "2", "--webhook-retries",
                                      "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"};
  Flaky receivers[2] = {Flaky(1), Flaky(4)};
  std::vector<Client> clients;
  for (int i = 0; i < 4; ++i) clients.emplace_back(i, "kill-key", std::vector<std::string>{receivers[0].url(), receivers[1].url()});
  std::mt19937 rng(20270102);
  int down_rounds[2] = {0, 0};
  constexpr int kRounds = 56;
  for (int round = 0; round < kRounds; ++round) {
    // Each receiver is down now and then, never for more than two runs in a row (the retries
    // outlast that).
    for (int r = 0; r < 2; ++r) {
      if (down_rounds[r] < 2 && rng() % 3 == 0) {
        receivers[r].Down();
        ++down_rounds[r];
      } else {
        receivers[r].Up(/*with_failures=*/true);
        down_rounds[r] = 0;
      }
    }
    testing_support::RunUntilKilled(args, round, rng, static_cast<int>(clients.size()),
                                    [&clients](int i, int port) { clients[i].Run(port); });
  }

  receivers[0].Up(false);
  receivers[1].Up(false);
  auto last = SandboxProcess::Launch(args);
  const int port = PortOfStartLine(last->process().ReadLine());
  ASSERT_GT(port, 0) << last->Stderr();
  std::set<Change> want;
  for (Client& c : clients) {
    c.Settle(port);
    for (const std::string& f : c.failures()) ADD_FAILURE() << f;
    want.insert(c.changes().begin(), c.changes().end());
  }
  ASSERT_GT(want.size(), 200u) << "enough happened between the kills for the check to mean something";

  auto received = [&] {
    std::vector<WebhookDelivery> all = receivers[0].All();
    for (WebhookDelivery& d : receivers[1].All()) all.push_back(std::move(d));
    return all;
  };
  auto missing = [&] {
    std::set<Change> left = want;
    for (const WebhookDelivery& d : received()) left.erase({d.reservation_id, d.type});
    return left;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!missing().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(500ms);
  for (const Change& c : missing()) ADD_FAILURE() << "never delivered: " << c.second << " of " << c.first;

  // One id per event, however many times it came; no event of a change that did not happen.
  std::map<Change, std::set<std::string>> ids;
  size_t copies = 0;
  const std::vector<WebhookDelivery> all = received();
  for (const WebhookDelivery& d : all) {
    ids[{d.reservation_id, d.type}].insert(d.id);
    EXPECT_EQ(testing_support::CheckSignature(d, kSecret), "") << d.request.body;
  }
  for (const auto& [change, set] : ids) {
    EXPECT_EQ(set.size(), 1u) << change.second << " of " << change.first << " came under several ids";
    EXPECT_TRUE(want.count(change)) << change.second << " of " << change.first << ", a change never made";
    copies += set.size();
  }
  SandboxApi api(port, "kill-key");
  EXPECT_EQ(api.Deliveries("state=pending").size(), 0u);
  EXPECT_EQ(api.Deliveries("state=failed").size(), 0u);
  last->process().Signal(SIGTERM);
  EXPECT_EQ(last->process().Wait(), 0) << last->Stderr();
  std::printf("%d kills, %zu changes, %zu events, %zu deliveries\n", kRounds, want.size(), copies, all.size());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace webhook_tests
