// The world's clock: moving it runs what falls due, in time order and each at its own
// instant, with what else follows the clock (the webhook sender's retries).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "sandbox/world/recording_sink.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {
namespace {

constexpr int64_t kStart = 1893456000;  // 2030-01-01T00:00:00Z

// Retries due at fixed instants; records where the clock stood when each ran.
struct Retries : ClockFollower {
  explicit Retries(WorldClock& c) : clock(c) {}
  std::optional<int64_t> NextDue() override {
    if (due.empty()) return std::nullopt;
    return due.front();
  }
  int RunDue(int64_t now) override {
    int n = 0;
    while (!due.empty() && due.front() <= now) {
      ran_at.push_back(clock.Now());
      due.erase(due.begin());
      ++n;
    }
    return n;
  }
  WorldClock& clock;
  std::vector<int64_t> due;
  std::vector<int64_t> ran_at;
};

class WorldTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { world_.SetEventSink(&sink_); }

  Reservation Create(std::string order, std::optional<int64_t> eta = std::nullopt,
                     std::optional<int64_t> dropoff_grace = std::nullopt,
                     std::optional<int64_t> pickup_grace = std::nullopt) {
    CreateReservationRequest req;
    req.machine_id = "m-12345";
    req.platform_order_id = std::move(order);
    req.packaging = {100, 50, 50, 100, false, false};
    req.webhook_url = "http://127.0.0.1:9/hook";
    req.eta_minutes = eta;
    req.grace_period_dropoff = dropoff_grace;
    req.grace_period_pickup = pickup_grace;
    Result<CreateOutcome> out = world_.CreateReservation("p1", req);
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? out->reservation : Reservation{};
  }

  // "type@seconds after kStart" of every event so far.
  std::vector<std::string> Told() const {
    std::vector<std::string> told;
    for (const Event& e : sink_.events) {
      told.push_back(std::string(Name(e.type)) + "@" + std::to_string(e.at - kStart));
    }
    return told;
  }

  int64_t real_ = 1700000000;  // far from the world's own time: a frozen clock ignores it
  WorldClock clock_{[this] { return real_; }, kStart};
  World world_{kDefaultSeed, 20, clock_};
  RecordingSink sink_;
};

TEST_F(WorldTimeTest, MovingTheClockRunsWhatFallsDueInTimeOrderEachAtItsOwnInstant) {
  Retries retries(clock_);
  world_.SetClockFollower(&retries);
  const Reservation late = Create("o-late", 10, 5);          // expires at +15 min
  const Reservation picked = Create("o-picked", 10, 5, 20);  // completes at +20 min
  ASSERT_TRUE(world_.Dropoff("p1", picked.id));
  ASSERT_TRUE(world_.Pickup("p1", picked.id));
  const Reservation waiting = Create("o-waiting");  // the defaults: expires after 25 hours
  retries.due = {17 * 60, 40 * 60, 2 * 3600};
  for (int64_t& d : retries.due) d += kStart;
  sink_.events.clear();

  Result<ClockAdvance> moved = world_.AdvanceClock(3600);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->now, kStart + 3600);
  EXPECT_EQ(moved->happened, 4) << "an expiry, a completion and two retries";
  EXPECT_EQ(clock_.Now(), kStart + 3600);
  EXPECT_TRUE(clock_.frozen());
  EXPECT_EQ(Told(), (std::vector<std::string>{"reservation.expired@900", "reservation.completed@1200"}));
  EXPECT_EQ(retries.ran_at, (std::vector<int64_t>{kStart + 1020, kStart + 2400}))
      << "each retry with the clock at its own instant";

  Reservation r = *world_.GetReservation("p1", late.id);
  EXPECT_EQ(r.status, ReservationStatus::Expired);
  EXPECT_EQ(r.updated_at, kStart + 900);
  EXPECT_EQ(world_.FindCell(r.machine_id, r.cell_id)->state, CellState::Free);
  json::Value payload = *json::Parse(sink_.events[0].payload);
  const json::Value* data = payload.Find("data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Find("status")->text, "EXPIRED");
  EXPECT_EQ(data->Find("expired_at")->text, "2030-01-01T00:15:00Z");
  EXPECT_EQ(payload.Find("timestamp")->text, "2030-01-01T00:15:00Z");
  EXPECT_EQ(world_.GetReservation("p1", waiting.id)->status, ReservationStatus::Pending);

  // The rest: the last retry, then the default deadline, exactly 60 + 1440 minutes on.
  moved = world_.AdvanceClock(25 * 3600);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->happened, 2);
  EXPECT_EQ(world_.GetReservation("p1", waiting.id)->updated_at, kStart + 25 * 3600);
  EXPECT_EQ(Told().back(), "reservation.expired@90000");
  EXPECT_TRUE(world_.ListOngoing("p1", ListQuery{})->reservations.empty());

  // Nothing due: the clock still moves, and says nothing happened.
  moved = world_.AdvanceClock(5);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->happened, 0);
  EXPECT_EQ(moved->now, kStart + 26 * 3600 + 5);
  for (int64_t bad : {0, -60}) {
    Result<ClockAdvance> refused = world_.AdvanceClock(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(StatusOf(refused.error()), 400);
  }
}

TEST_F(WorldTimeTest, AnExpiryFoundLateStillHappensAtItsDeadline) {
  // A clock that follows real time, and no call while the deadline passes.
  real_ = kStart;
  WorldClock running([this] { return real_; });
  World world(kDefaultSeed, 20, running);
  world.AddExamples();
  CreateReservationRequest req;
  req.machine_id = "m-12345";
  req.platform_order_id = "o-1";
  req.packaging = {100, 50, 50, 100, false, false};
  req.eta_minutes = 30;
  req.grace_period_dropoff = 0;
  const Reservation r = world.CreateReservation("p1", req)->reservation;
  real_ += 2 * 86400;
  Result<Reservation> got = world.GetReservation("p1", r.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, ReservationStatus::Expired);
  EXPECT_EQ(got->updated_at, kStart + 1800);
  // Its codes are no longer in use, and the steps that need PENDING are refused.
  EXPECT_EQ(StatusOf(world.Keypad("m-12345", r.dropoff_code).error()), 404);
  Result<Reservation> cancelled = world.Cancel("p1", r.id);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(),
            "cannot cancel reservation " + r.id + ": status is EXPIRED, not PENDING");
  // The help's example stays PENDING, however long the sandbox runs.
  EXPECT_EQ(world.GetReservation("p1", kExampleReservation)->status, ReservationStatus::Pending);
}

}  // namespace
}  // namespace quaylock::sandbox
