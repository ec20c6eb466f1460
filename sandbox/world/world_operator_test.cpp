// The help examples' reservation and the operator actions of the world.

#include <gtest/gtest.h>

#include "sandbox/world/world.h"

namespace quaylock::sandbox {
namespace {

constexpr int64_t kStart = 1700000000;

template <class T>
void ExpectStatus(const Result<T>& r, int status, std::string_view message) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(StatusOf(r.error()), status);
  EXPECT_EQ(r.error().message(), message);
}

class WorldOperatorTest : public ::testing::Test {
 protected:
  WorldOperatorTest() { world_.AddExamples(); }

  Reservation Create(std::string order, std::string machine = "m-12345") {
    CreateReservationRequest r;
    r.machine_id = std::move(machine);
    r.platform_order_id = std::move(order);
    r.packaging = {100, 50, 50, 100, false, false};
    Result<CreateOutcome> out = world_.CreateReservation("p1", r);
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? out->reservation : Reservation{};
  }

  const Cell& CellOf(std::string_view machine, std::string_view cell) {
    return *world_.FindCell(machine, cell);
  }

  int64_t now_ = kStart;
  WorldClock clock_{[this] { return now_; }};
  World world_{kDefaultSeed, 20, clock_};
};

TEST_F(WorldOperatorTest, TheExampleReservationTakesEveryStepAgainAndAgain) {
  // Whatever came before, each step that the help shows succeeds, three times in a row as the
  // help runs it (plain, traced, dumped), for every platform.
  using Step = Result<Reservation> (World::*)(std::string_view, std::string_view);
  const struct {
    Step step;
    ReservationStatus after;
  } steps[] = {{&World::Dropoff, ReservationStatus::DroppedOff},
               {&World::Pickup, ReservationStatus::PickedUp},
               {&World::Cancel, ReservationStatus::Cancelled},
               {&World::Abandon, ReservationStatus::Abandoned},
               {&World::Dropoff, ReservationStatus::DroppedOff},
               {&World::Cancel, ReservationStatus::Cancelled}};
  for (const auto& s : steps) {
    for (const char* platform : {"p1", "p1", "p2"}) {
      ++now_;
      Result<Reservation> r = (world_.*s.step)(platform, kExampleReservation);
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->status, s.after);
      EXPECT_EQ(r->cell_id, kExampleCell);
      EXPECT_TRUE(world_.OpenDoor(platform, kExampleReservation).has_value());
    }
  }
  // The door opening brought the cancelled reservation back to PENDING, holding its cell.
  EXPECT_EQ(world_.GetReservation("p2", kExampleReservation)->status, ReservationStatus::Pending);
  EXPECT_EQ(CellOf("m-12345", kExampleCell).state, CellState::Reserved);

  // Other reservations keep the strict lifecycle.
  const Reservation own = Create("o-1");
  ASSERT_TRUE(world_.Dropoff("p1", own.id).has_value());
  ExpectStatus(world_.Dropoff("p1", own.id), 409,
               "cannot drop off reservation " + own.id + ": status is DROPPED_OFF, not PENDING");
}

TEST_F(WorldOperatorTest, TheExampleCellAndPageTokenServeOnlyTheExamples) {
  // Cancelled, the example's cell is free but never given to anyone else.
  ASSERT_TRUE(world_.Cancel("p1", kExampleReservation).has_value());
  for (int i = 0; i < 18; ++i) EXPECT_NE(Create("o-" + std::to_string(i)).cell_id, kExampleCell);
  CreateReservationRequest more;
  more.machine_id = "m-12345";
  more.platform_order_id = "o-more";
  more.packaging = {100, 50, 50, 100, false, false};
  ExpectStatus(world_.CreateReservation("p1", more), 409, "no free cell on machine m-12345 fits the package");

  ListQuery q;
  q.page_size = 5;
  q.page_token = std::string(kExamplePageToken);
  Result<ReservationPage> page = world_.ListOngoing("p1", q);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->reservations.size(), 5u);
  EXPECT_EQ(page->reservations[0].platform_order_id, "o-0");  // the first page
  q.page_token = "token_from_another_response";
  ExpectStatus(world_.ListOngoing("p1", q), 400, "invalid page_token");
}

TEST_F(WorldOperatorTest, ExpiringTheGracePeriodEndsWhatIsWaiting) {
  const Reservation pending = Create("o-pending");
  Result<Reservation> expired = world_.EndGracePeriod(pending.id);
  ASSERT_TRUE(expired.has_value());
  EXPECT_EQ(expired->status, ReservationStatus::Expired);
  EXPECT_EQ(expired->updated_at, now_);
  EXPECT_EQ(CellOf("m-12345", pending.cell_id).state, CellState::Free);

  const Reservation picked = Create("o-picked");
  ASSERT_TRUE(world_.Dropoff("p1", picked.id).has_value());
  ASSERT_TRUE(world_.Pickup("p1", picked.id).has_value());
  now_ += 60;  // well inside the 15 minutes
  expired = world_.EndGracePeriod(picked.id);
  ASSERT_TRUE(expired.has_value());
  EXPECT_EQ(expired->status, ReservationStatus::PickedUp);
  EXPECT_EQ(PickupGraceEnd(*expired), now_);
  EXPECT_FALSE(IsOngoing(*expired, now_));
  EXPECT_EQ(CellOf("m-12345", picked.cell_id).state, CellState::Free);

  const Reservation dropped = Create("o-dropped");
  ASSERT_TRUE(world_.Dropoff("p1", dropped.id).has_value());
  ExpectStatus(world_.EndGracePeriod(dropped.id), 409,
               "reservation " + dropped.id + " has no grace period running: status is DROPPED_OFF");
  ExpectStatus(world_.EndGracePeriod(picked.id), 409,
               "reservation " + picked.id + " has no grace period running: status is PICKED_UP");
  ExpectStatus(world_.EndGracePeriod("res-nope"), 404, "reservation res-nope not found");
}

TEST_F(WorldOperatorTest, MachinesGoOfflineAndCellsAreBlockedAndFreed) {
  ASSERT_TRUE(world_.SetMachineStatus("m-67890", MachineStatus::Offline).has_value());
  CreateReservationRequest r;
  r.machine_id = "m-67890";
  r.platform_order_id = "o-1";
  r.packaging = {100, 50, 50, 100, false, false};
  ExpectStatus(world_.CreateReservation("p1", r), 409,
               "machine m-67890 is OFFLINE and takes no reservations");
  ASSERT_TRUE(world_.SetMachineStatus("m-67890", MachineStatus::Online).has_value());
  EXPECT_TRUE(world_.CreateReservation("p1", r).has_value());
  ExpectStatus(world_.SetMachineStatus("m-1", MachineStatus::Online), 404, "machine m-1 not found");
  EXPECT_EQ(ParseMachineStatus("MAINTENANCE"), MachineStatus::Maintenance);
  EXPECT_EQ(ParseMachineStatus("online"), std::nullopt);

  // Blocked cells are skipped; freed ones come back.
  ASSERT_TRUE(world_.SetCellBlocked("m-12345", "cell-12345-01", true).has_value());
  EXPECT_EQ(Create("o-2").cell_id, "cell-12345-02");
  Result<Cell> freed = world_.SetCellBlocked("m-12345", "cell-12345-01", false);
  ASSERT_TRUE(freed.has_value());
  EXPECT_FALSE(freed->blocked);
  EXPECT_EQ(Create("o-3").cell_id, "cell-12345-01");

  // A cell a reservation holds stays with it; another platform's parcel can be cleared.
  ExpectStatus(world_.SetCellBlocked("m-12345", "cell-12345-01", false), 409,
               "cell cell-12345-01 is held by reservation " + world_.AllReservations().back()->id);
  for (const Machine& m : world_.machines()) {
    for (const Cell& c : m.cells) {
      if (c.state != CellState::Occupied || !c.holder.empty()) continue;
      Result<Cell> cleared = world_.SetCellBlocked(m.id, c.id, false);
      ASSERT_TRUE(cleared.has_value());
      EXPECT_EQ(cleared->state, CellState::Free);
      return;
    }
  }
  FAIL() << "no cell with another platform's parcel in this world";
}

}  // namespace
}  // namespace quaylock::sandbox
