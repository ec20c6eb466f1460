// The machines' keypads, and the autopilot's couriers and customers who type at them.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sandbox/world/recording_sink.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {
namespace {

constexpr int64_t kStart = 1893456000;  // 2030-01-01T00:00:00Z

CreateReservationRequest Parcel(std::string order, std::string machine = "m-12345") {
  CreateReservationRequest req;
  req.machine_id = std::move(machine);
  req.platform_order_id = std::move(order);
  req.packaging = {100, 50, 50, 100, false, false};
  req.webhook_url = "http://127.0.0.1:9/hook";
  return req;
}

class KeypadTest : public ::testing::Test {
 protected:
  void SetUp() override { world_.SetEventSink(&sink_); }

  Reservation Create(std::string order, std::string machine = "m-12345") {
    Result<CreateOutcome> out = world_.CreateReservation("p1", Parcel(std::move(order), std::move(machine)));
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? out->reservation : Reservation{};
  }

  WorldClock clock_{[] { return int64_t{0}; }, kStart};
  World world_{kDefaultSeed, 20, clock_};
  RecordingSink sink_;
};

TEST_F(KeypadTest, TheRightCodeAtTheRightMachineTakesTheNextStepAndNothingElseDoes) {
  const Reservation a = Create("o-a");
  const Reservation b = Create("o-b", "m-67890");
  struct Press {
    const char* machine;
    std::string code;
    int status;  // 200 or the refusal's
    std::string message;
    ReservationStatus after;  // of reservation a
  } presses[] = {
      {"m-12345", a.pickup_code, 409,
       "code " + a.pickup_code + " is the pick-up code of reservation " + a.id +
           ", which is PENDING: the parcel has not been dropped off yet",
       ReservationStatus::Pending},
      {"m-12345", b.dropoff_code, 404, "no reservation on machine m-12345 has code " + b.dropoff_code,
       ReservationStatus::Pending},
      {"m-67890", a.dropoff_code, 404, "no reservation on machine m-67890 has code " + a.dropoff_code,
       ReservationStatus::Pending},
      {"m-12345", "12345", 404, "no reservation on machine m-12345 has code 12345",
       ReservationStatus::Pending},
      {"m-00000", a.dropoff_code, 404, "machine m-00000 not found", ReservationStatus::Pending},
      {"m-12345", a.dropoff_code, 200, "", ReservationStatus::DroppedOff},
      {"m-12345", a.dropoff_code, 409,
       "code " + a.dropoff_code + " is the drop-off code of reservation " + a.id +
           ", which is DROPPED_OFF: the drop-off was made already",
       ReservationStatus::DroppedOff},
      {"m-12345", a.pickup_code, 200, "", ReservationStatus::PickedUp},
      // Inside the grace period the pick-up code opens the door again.
      {"m-12345", a.pickup_code, 200, "", ReservationStatus::PickedUp},
  };
  for (const Press& p : presses) {
    SCOPED_TRACE(std::string(p.machine) + " " + p.code);
    clock_.Advance(60);
    Result<Reservation> got = world_.Keypad(p.machine, p.code);
    if (p.status == 200) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->id, a.id);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(StatusOf(got.error()), p.status);
      EXPECT_EQ(got.error().message(), p.message);
    }
    EXPECT_EQ(world_.GetReservation("p1", a.id)->status, p.after);
  }
  std::vector<std::string> told;
  for (const Event& e : sink_.events) told.emplace_back(Name(e.type));
  EXPECT_EQ(told, (std::vector<std::string>{"reservation.created", "reservation.created",
                                            "reservation.dropped_off", "reservation.picked_up",
                                            "reservation.door_opened"}))
      << "a refused code tells nothing";
  EXPECT_EQ(world_.GetReservation("p1", a.id)->dropped_off_at, kStart + 6 * 60);

  // After the grace period the code is no one's any more.
  clock_.Advance(kDefaultPickupGraceMinutes * 60);
  EXPECT_EQ(StatusOf(world_.Keypad("m-12345", a.pickup_code).error()), 404);

  // A machine out of service takes no code, and the code stays good for later.
  ASSERT_TRUE(world_.SetMachineStatus("m-67890", MachineStatus::Offline));
  Result<Reservation> refused = world_.Keypad("m-67890", b.dropoff_code);
  ASSERT_FALSE(refused);
  EXPECT_EQ(StatusOf(refused.error()), 409);
  EXPECT_EQ(refused.error().message(), "machine m-67890 is OFFLINE, not ONLINE: its keypad takes no code");
  ASSERT_TRUE(world_.SetMachineStatus("m-67890", MachineStatus::Online));
  EXPECT_EQ(world_.Keypad("m-67890", b.dropoff_code)->status, ReservationStatus::DroppedOff);
}

TEST_F(KeypadTest, ANewCodeAvoidsTheCodesInUseOnItsMachineOnly) {
  // The code the next create would draw, given to a reservation that holds a cell there.
  WorldState state = world_.State();
  SplitMix64 draws(state.rng_state);
  draws.Next();  // the identifier's
  std::string next = std::to_string(draws.Below(1000000));
  next.insert(0, 6 - next.size(), '0');
  Reservation holder;
  holder.id = "res-000000000001";
  holder.seq = state.next_seq++;
  holder.platform = "p2";
  holder.platform_order_id = "o-held";
  holder.machine_id = "m-12345";
  holder.cell_id = "cell-12345-01";
  holder.dropoff_code = next;
  holder.pickup_code = "999999";
  holder.created_at = holder.updated_at = kStart;
  for (ReservationStatus s : {ReservationStatus::Pending, ReservationStatus::Cancelled}) {
    WorldState with = state;
    holder.status = s;
    with.reservations.push_back(holder);
    World w(with, clock_);
    const Reservation made = w.CreateReservation("p1", Parcel("o-new"))->reservation;
    if (s == ReservationStatus::Pending) {
      EXPECT_NE(made.dropoff_code, next) << "held by a PENDING reservation of the machine";
      EXPECT_NE(made.pickup_code, next);
      EXPECT_EQ(w.Keypad("m-12345", next)->id, holder.id);
    } else {
      EXPECT_EQ(made.dropoff_code, next) << "a finished reservation's code is free again";
    }
    // On another machine the code is free.
    World other(with, clock_);
    EXPECT_EQ(other.CreateReservation("p1", Parcel("o-new", "m-67890"))->reservation.dropoff_code, next);
  }
}

// The autopilot's run of `n` reservations over two days, as "type id @seconds" lines.
std::vector<std::string> AutopilotRun(uint64_t seed, const AutopilotSettings& s, int n,
                                      std::vector<Reservation>* made = nullptr,
                                      int64_t restart_after = 0) {
  WorldClock clock([] { return int64_t{0}; }, kStart);
  RecordingSink sink;
  auto world = std::make_unique<World>(seed, 20, clock);
  world->SetAutopilot(s);
  world->SetEventSink(&sink);
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) {
    CreateReservationRequest req = Parcel("o-" + std::to_string(i), i % 2 ? "m-12345" : "m-67890");
    req.eta_minutes = 30 + 10 * (i % 4);
    ids.push_back(world->CreateReservation("p1", req)->reservation.id);
    clock.Advance(60);
  }
  if (restart_after > 0) {
    EXPECT_TRUE(world->AdvanceClock(restart_after));
    // A restart on a data file: the world made again from what it holds.
    WorldState state = world->State();
    world = std::make_unique<World>(std::move(state), clock);
    world->SetSeeding(Seeding{seed, 20, false});
    world->SetAutopilot(s);
    world->SetEventSink(&sink);
  }
  EXPECT_TRUE(world->AdvanceClock(2 * 86400 - restart_after));
  std::vector<std::string> told;
  for (const Event& e : sink.events) {
    told.push_back(std::string(Name(e.type)) + " " + e.reservation_id + " @" + std::to_string(e.at - kStart));
  }
  if (made != nullptr) {
    for (const std::string& id : ids) made->push_back(*world->GetReservation("p1", id));
  }
  return told;
}

TEST(Autopilot, CouriersAndCustomersComeAsPlannedAndTheSameSeedPlansTheSame) {
  AutopilotSettings on;
  on.enabled = true;
  std::vector<Reservation> made;
  const std::vector<std::string> run = AutopilotRun(7, on, 30, &made);
  std::map<ReservationStatus, int> by_status;
  for (const Reservation& r : made) {
    ++by_status[r.status];
    const int64_t eta = 60 * *r.eta_minutes;
    if (r.dropped_off_at) {
      // Around the ETA, a quarter of it either way.
      EXPECT_GE(*r.dropped_off_at - r.created_at, eta - eta / 4) << r.id;
      EXPECT_LE(*r.dropped_off_at - r.created_at, eta + eta / 4) << r.id;
    }
    if (r.picked_up_at) {
      EXPECT_GE(*r.picked_up_at - *r.dropped_off_at, 15 * 60) << r.id;
      EXPECT_LE(*r.picked_up_at - *r.dropped_off_at, 4 * 3600) << r.id;
      EXPECT_TRUE(r.cell_released) << "its grace period ended too";
    }
  }
  EXPECT_GT(by_status[ReservationStatus::PickedUp], 20);
  EXPECT_GT(by_status[ReservationStatus::Expired], 0) << "a tenth of the couriers never come";
  EXPECT_EQ(by_status[ReservationStatus::Pending], 0);

  EXPECT_EQ(AutopilotRun(7, on, 30), run) << "the same seed, the same plan";
  EXPECT_NE(AutopilotRun(8, on, 30), run);
  EXPECT_EQ(AutopilotRun(7, on, 30, nullptr, 90 * 60), run)
      << "a world made again from its state midway goes on with the same plan";

  AutopilotSettings absent = on;
  absent.courier_absent = 1;
  made.clear();
  AutopilotRun(7, absent, 10, &made);
  for (const Reservation& r : made) EXPECT_EQ(r.status, ReservationStatus::Expired) << r.id;
  absent.courier_absent = 0;
  absent.customer_absent = 1;
  made.clear();
  AutopilotRun(7, absent, 10, &made);
  for (const Reservation& r : made) EXPECT_EQ(r.status, ReservationStatus::DroppedOff) << r.id;
  made.clear();
  AutopilotRun(7, AutopilotSettings{}, 5, &made);
  for (const Reservation& r : made) EXPECT_EQ(r.status, ReservationStatus::Expired) << "off: no one comes";
}

TEST(Autopilot, ACourierAtAMachineOutOfServiceGoesAway) {
  WorldClock clock([] { return int64_t{0}; }, kStart);
  World world(7, 20, clock);
  AutopilotSettings on;
  on.enabled = true;
  on.courier_absent = 0;
  world.SetAutopilot(on);
  const Reservation r = world.CreateReservation("p1", Parcel("o-1"))->reservation;
  ASSERT_TRUE(world.SetMachineStatus("m-12345", MachineStatus::Maintenance));
  ASSERT_TRUE(world.AdvanceClock(3 * 3600));
  ASSERT_TRUE(world.SetMachineStatus("m-12345", MachineStatus::Online));
  ASSERT_TRUE(world.AdvanceClock(2 * 86400));
  EXPECT_EQ(world.GetReservation("p1", r.id)->status, ReservationStatus::Expired)
      << "the courier came once, was refused, and did not come back";
}

}  // namespace
}  // namespace quaylock::sandbox
