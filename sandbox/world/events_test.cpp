#include "sandbox/world/events.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/rfc3339.h"
#include "json/json.h"
#include "sandbox/world/record_json.h"
#include "sandbox/world/recording_sink.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {
namespace {

constexpr int64_t kStart = 1700000000;

class EventsTest : public ::testing::Test {
 protected:
  int64_t now_ = kStart;
  WorldClock clock_{[this] { return now_; }};
  World world_{kDefaultSeed, kDefaultMachines, clock_};
  RecordingSink sink_;

  void SetUp() override { world_.SetEventSink(&sink_); }

  Reservation Create(std::string order, std::optional<std::string> url) {
    CreateReservationRequest req;
    req.machine_id = "m-12345";
    req.platform_order_id = std::move(order);
    req.packaging = {100, 50, 50, 100, false, false};
    req.webhook_url = std::move(url);
    Result<CreateOutcome> out = world_.CreateReservation("p1", req);
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? out->reservation : Reservation{};
  }

  std::vector<std::string> Types() const {
    std::vector<std::string> types;
    for (const Event& e : sink_.events) types.emplace_back(Name(e.type));
    return types;
  }
};

TEST_F(EventsTest, EveryStepOfALifecycleTellsItsReservationsUrl) {
  const Reservation a = Create("o-1", "http://127.0.0.1:9/hook");
  now_ += 60;
  ASSERT_TRUE(world_.OpenDoor("p1", a.id));
  ASSERT_TRUE(world_.Dropoff("p1", a.id));
  now_ += 60;
  ASSERT_TRUE(world_.Pickup("p1", a.id));
  now_ += (kDefaultPickupGraceMinutes + 1) * 60;
  ASSERT_TRUE(world_.GetReservation("p1", a.id));  // the grace period's end runs first
  const Reservation b = Create("o-2", "http://127.0.0.1:9/other");
  ASSERT_TRUE(world_.Cancel("p1", b.id));
  const Reservation c = Create("o-3", "http://127.0.0.1:9/third");
  ASSERT_TRUE(world_.Dropoff("p1", c.id));
  ASSERT_TRUE(world_.Abandon("p1", c.id));

  EXPECT_EQ(Types(), (std::vector<std::string>{
                         "reservation.created", "reservation.door_opened",
                         "reservation.dropped_off", "reservation.picked_up",
                         "reservation.completed", "reservation.created",
                         "reservation.cancelled", "reservation.created",
                         "reservation.dropped_off", "reservation.abandoned"}));
  std::set<std::string> ids;
  for (const Event& e : sink_.events) {
    EXPECT_TRUE(e.id.starts_with("msg_")) << e.id;
    ids.insert(e.id);
  }
  EXPECT_EQ(ids.size(), sink_.events.size()) << "every event has an id of its own";
  EXPECT_EQ(sink_.events[0].url, "http://127.0.0.1:9/hook");
  EXPECT_EQ(sink_.events[5].url, "http://127.0.0.1:9/other");
  EXPECT_EQ(sink_.events[5].reservation_id, b.id);
}

TEST_F(EventsTest, PayloadCarriesTheReservationAsItWasAtTheChange) {
  const Reservation a = Create("o-1", "http://127.0.0.1:9/hook");
  now_ += 90;
  Result<Reservation> dropped = world_.Dropoff("p1", a.id);
  ASSERT_TRUE(dropped);
  ASSERT_TRUE(world_.Pickup("p1", a.id));  // later changes leave the earlier payload alone
  ASSERT_EQ(sink_.events.size(), 3u);
  const Event& e = sink_.events[1];
  EXPECT_EQ(e.at, kStart + 90);
  json::Writer w;
  w.BeginObject().Key("type").String("reservation.dropped_off");
  w.Key("timestamp").String(base::Rfc3339(kStart + 90)).Key("data");
  WriteReservation(w, world_, *dropped);
  w.EndObject();
  EXPECT_EQ(e.payload, std::move(w).Finish().value());
}

TEST_F(EventsTest, ACreateAnswersWithTheBytesItsEventCarries) {
  CreateReservationRequest req;
  req.machine_id = "m-12345";
  req.platform_order_id = "o-1";
  req.packaging = {100, 50, 50, 100, false, false};
  req.notes = "fragile \"glass\"";
  req.webhook_url = "http://127.0.0.1:9/hook";
  Result<CreateOutcome> out = world_.CreateReservation("p1", req);
  ASSERT_TRUE(out) << out.error().message();
  json::Writer answer;
  WriteReservation(answer, world_, out->reservation);
  EXPECT_EQ(out->json, std::move(answer).Finish().value());
  json::Writer w;
  w.BeginObject().Key("type").String("reservation.created");
  w.Key("timestamp").String(base::Rfc3339(kStart)).Key("data");
  WriteReservation(w, world_, out->reservation);
  w.EndObject();
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].payload, std::move(w).Finish().value());
  // The same order again makes no event: its answer is written afresh.
  Result<CreateOutcome> again = world_.CreateReservation("p1", req);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_TRUE(again->json.empty());
}

TEST_F(EventsTest, NoUrlNoEventAndARefusedStepTellsNothing) {
  const Reservation quiet = Create("o-1", std::nullopt);
  const Reservation empty = Create("o-2", "");
  ASSERT_TRUE(world_.Dropoff("p1", quiet.id));
  ASSERT_TRUE(world_.Dropoff("p1", empty.id));
  EXPECT_TRUE(sink_.events.empty());
  const Reservation loud = Create("o-3", "http://127.0.0.1:9/hook");
  EXPECT_FALSE(world_.Pickup("p1", loud.id));  // not dropped off yet: 409
  EXPECT_EQ(Types(), std::vector<std::string>{"reservation.created"});
}

}  // namespace
}  // namespace quaylock::sandbox
