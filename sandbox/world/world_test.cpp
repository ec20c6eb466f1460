#include "sandbox/world/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace quaylock::sandbox {
namespace {

constexpr int64_t kStart = 1700000000;

class WorldTest : public ::testing::Test {
 protected:
  int64_t now_ = kStart;
  WorldClock clock_{[this] { return now_; }};
  World world_{kDefaultSeed, kDefaultMachines, clock_};

  // A small parcel by default: every cell of every size takes it.
  static CreateReservationRequest Parcel(std::string order, double w_mm = 100, double h_mm = 50,
                                         double d_mm = 50, double g = 100,
                                         std::string machine = "m-12345") {
    CreateReservationRequest r;
    r.machine_id = std::move(machine);
    r.platform_order_id = std::move(order);
    r.packaging = {w_mm, h_mm, d_mm, g, false, false};
    return r;
  }

  Reservation Create(std::string order, std::string_view platform = "p1") {
    Result<CreateOutcome> out = world_.CreateReservation(platform, Parcel(std::move(order)));
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? out->reservation : Reservation{};
  }

  const Cell& CellOf(const Reservation& r) {
    const Cell* c = world_.FindCell(r.machine_id, r.cell_id);
    EXPECT_NE(c, nullptr);
    return *c;
  }
};

template <class T>
void ExpectStatus(const Result<T>& r, int status, std::string_view message = {}) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(StatusOf(r.error()), status) << r.error().message();
  if (!message.empty()) {
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(GenerateMachines, SameSeedSameCityWithFixedMachinesInside15Km) {
  std::vector<Machine> a = GenerateMachines(42, 300);
  std::vector<Machine> b = GenerateMachines(42, 300);
  std::vector<Machine> c = GenerateMachines(43, 300);
  ASSERT_EQ(a.size(), 300u);
  EXPECT_EQ(a[0].id, "m-12345");
  EXPECT_EQ(a[1].id, "m-67890");
  EXPECT_EQ(c[0].id, "m-12345");
  EXPECT_EQ(c[1].id, "m-67890");

  std::set<std::string> ids;
  std::set<MachineStatus> statuses;
  bool any_taken = false;
  bool any_blocked = false;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].id, b[i].id);
    EXPECT_EQ(a[i].latitude, b[i].latitude);
    EXPECT_EQ(a[i].cells.size(), b[i].cells.size());
    EXPECT_TRUE(ids.insert(a[i].id).second) << "duplicate " << a[i].id;
    EXPECT_TRUE(a[i].id.starts_with("m-"));
    EXPECT_LE(HaversineMeters(37.7749, -122.4194, a[i].latitude, a[i].longitude), 15001);
    statuses.insert(a[i].status);
    for (const Cell& cell : a[i].cells) {
      any_taken |= cell.state != CellState::Free;
      any_blocked |= cell.blocked;
    }
  }
  EXPECT_EQ(statuses.size(), 3u) << "ONLINE, OFFLINE and MAINTENANCE all occur";
  EXPECT_TRUE(any_taken);
  EXPECT_TRUE(any_blocked);
  EXPECT_NE(a[2].id + std::to_string(a[2].latitude), c[2].id + std::to_string(c[2].latitude));

  // The example machines are always fully free, whatever the seed.
  for (const Machine* m : {&a[0], &a[1], &c[0]}) {
    EXPECT_EQ(m->status, MachineStatus::Online);
    for (const Cell& cell : m->cells) {
      EXPECT_EQ(cell.state, CellState::Free);
      EXPECT_FALSE(cell.blocked);
    }
  }
  EXPECT_EQ(GenerateMachines(1, 2).size(), 2u);
}

TEST(Haversine, KnownDistances) {
  EXPECT_NEAR(HaversineMeters(37.7749, -122.4194, 34.0522, -118.2437), 559120, 1000);  // SF-LA
  EXPECT_NEAR(HaversineMeters(0, 0, 0, 1), 111195, 10);  // a degree on the equator
  EXPECT_EQ(HaversineMeters(10, 20, 10, 20), 0);
}

TEST(Fits, AnyOrientationWeightAndClimate) {
  Cell m;  // an M cell: 44 x 30 x 61 cm, 20 kg
  m.width_cm = 44;
  m.height_cm = 30;
  m.depth_cm = 61;
  m.max_weight_kg = 20;
  struct Case {
    double w, h, d, kg;
    bool cooling, heating, cooled_cell, fits;
  } cases[] = {
      {44, 30, 61, 20, false, false, false, true},     // exactly the cell
      {61, 44, 30, 1, false, false, false, true},      // turned on its side
      {45, 30, 61, 1, false, false, false, false},     // a centimetre too wide
      {30, 30, 30, 20.5, false, false, false, false},  // too heavy
      {10, 10, 10, 1, true, false, false, false},      // needs cooling, plain cell
      {10, 10, 10, 1, true, false, true, true},        // needs cooling, cooled cell
      {10, 10, 10, 1, false, true, true, false},       // needs heating, cooled cell
      {0, 0, 0, 0, false, false, false, true},         // nothing described
  };
  for (const Case& c : cases) {
    m.cooling = c.cooled_cell;
    EXPECT_EQ(Fits(m, c.w, c.h, c.d, c.kg, c.cooling, c.heating), c.fits)
        << c.w << "x" << c.h << "x" << c.d << " " << c.kg << "kg cooling=" << c.cooling;
  }
}

TEST_F(WorldTest, AllocatesTheSmallestFittingFreeCellAndSparesClimateCells) {
  // m-12345: S 01-06, M 07-12 (10 heated, 11-12 cooled), L 13-16 (15 heated, 16 cooled),
  // XL 17-18 (18 cooled and heated). Packaging is in millimetres and grams.
  struct Case {
    const char* what;
    double w, h, d, g;
    bool cooling, heating;
    const char* cell;
  } cases[] = {
      {"envelope", 300, 50, 200, 200, false, false, "cell-12345-01"},
      {"help example box", 300, 300, 300, 2000, false, false, "cell-12345-07"},
      {"chilled box", 300, 300, 300, 2000, true, false, "cell-12345-11"},
      {"hot meal", 300, 300, 300, 2000, false, true, "cell-12345-10"},
      {"both climates", 100, 100, 100, 100, true, true, "cell-12345-18"},
      {"50 cm cube", 500, 500, 500, 5000, false, false, "cell-12345-17"},
      {"heavy small box", 100, 100, 100, 35000, false, false, "cell-12345-17"},
      {"long tube on its side", 700, 100, 100, 1000, false, false, "cell-12345-17"},
  };
  for (const Case& c : cases) {
    WorldClock still([] { return kStart; });
    World w(kDefaultSeed, 10, still);
    CreateReservationRequest req = Parcel("o", c.w, c.h, c.d, c.g);
    req.packaging.cooling_required = c.cooling;
    req.packaging.heating_required = c.heating;
    Result<CreateOutcome> out = w.CreateReservation("p1", req);
    ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error().message();
    EXPECT_EQ(out->reservation.cell_id, c.cell) << c.what;
    EXPECT_EQ(w.FindCell("m-12345", c.cell)->state, CellState::Reserved) << c.what;
  }
}

TEST_F(WorldTest, RefusesParcelsThatFitNowhereAndBadRequests) {
  // A parcel some cell size takes, but no free cell of this machine: 409.
  CreateReservationRequest both = Parcel("o-both", 500, 500, 500, 5000);
  both.packaging.cooling_required = both.packaging.heating_required = true;
  ASSERT_TRUE(world_.CreateReservation("p1", both).has_value());
  both.platform_order_id = "o-both-2";
  ExpectStatus(world_.CreateReservation("p1", both), 409,
               "no free cell on machine m-12345 fits the package");
  // Packaging no locker could ever take, or without size or weight, is refused outright.
  struct Bad {
    double w, h, d, g;
    const char* message;
  } bad[] = {
      {0, 300, 300, 2000, "packaging.width must be greater than 0"},
      {300, -1, 300, 2000, "packaging.height must be greater than 0"},
      {300, 300, 0, 2000, "packaging.depth must be greater than 0"},
      {300, 300, 300, 0, "packaging.weight must be greater than 0"},
      {900, 100, 100, 100,
       "packaging 900 x 100 x 100 mm, 100 g exceeds every cell: the largest takes 600 x 800 x "
       "700 mm and 40000 g (packaging is in millimetres and grams)"},
      {30, 30, 30, 45000, nullptr},   // heavier than any cell takes
      {750, 750, 100, 100, nullptr},  // two sides longer than the largest cell's middle side
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(testing::Message() << b.w << " x " << b.h << " x " << b.d << " mm, " << b.g << " g");
    ExpectStatus(world_.CreateReservation("p1", Parcel("o", b.w, b.h, b.d, b.g)), 400,
                 b.message != nullptr ? b.message : "");
  }
  // The largest cell's own size still fits, turned any way.
  EXPECT_TRUE(world_.CreateReservation("p1", Parcel("o-xl", 700, 600, 800, 40000)).has_value());
  ExpectStatus(world_.CreateReservation("p1", Parcel("o", 1, 1, 1, 1, "m-00000")), 404,
               "machine m-00000 not found");
  ExpectStatus(world_.CreateReservation("p1", Parcel("o", 1, 1, 1, 1, "")), 400,
               "machine_id is required");
  ExpectStatus(world_.CreateReservation("p1", Parcel("", 1, 1, 1, 1)), 400,
               "platform_order_id is required");
  CreateReservationRequest late = Parcel("o");
  late.grace_period_pickup = -5;
  ExpectStatus(world_.CreateReservation("p1", late), 400,
               "grace_period_pickup must not be negative");

  // A machine that is not online takes no reservations.
  auto offline = std::find_if(world_.machines().begin(), world_.machines().end(),
                              [](const Machine& m) { return m.status == MachineStatus::Offline; });
  ASSERT_NE(offline, world_.machines().end());
  ExpectStatus(world_.CreateReservation("p1", Parcel("o", 1, 1, 1, 1, offline->id)), 409,
               "machine " + offline->id + " is OFFLINE and takes no reservations");
}

TEST_F(WorldTest, RunsOutOfCellsAndGetsThemBackOnCancel) {
  // 18 cells, all of which take a tiny parcel.
  std::vector<Reservation> made;
  for (int i = 0; i < 18; ++i) made.push_back(Create("order-" + std::to_string(i)));
  std::set<std::string> cells;
  for (const Reservation& r : made) cells.insert(r.cell_id);
  EXPECT_EQ(cells.size(), 18u);
  ExpectStatus(world_.CreateReservation("p1", Parcel("one-too-many")), 409);

  ASSERT_TRUE(world_.Cancel("p1", made[5].id).has_value());
  Result<CreateOutcome> again = world_.CreateReservation("p1", Parcel("one-too-many"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->reservation.cell_id, made[5].cell_id);
}

TEST_F(WorldTest, RepeatedCreateForAnOngoingOrderReturnsTheSameReservation) {
  Reservation first = Create("order-1");
  Result<CreateOutcome> repeat = world_.CreateReservation("p1", Parcel("order-1"));
  ASSERT_TRUE(repeat.has_value());
  EXPECT_FALSE(repeat->created);
  EXPECT_EQ(repeat->reservation.id, first.id);

  // Another platform's order of the same name is its own.
  Result<CreateOutcome> other = world_.CreateReservation("p2", Parcel("order-1"));
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(other->created);
  EXPECT_NE(other->reservation.id, first.id);

  ExpectStatus(
      world_.CreateReservation("p1", Parcel("order-1", 1, 1, 1, 1, "m-67890")), 409,
      "platform order order-1 already has reservation " + first.id + " on machine m-12345");

  ASSERT_TRUE(world_.Cancel("p1", first.id).has_value());
  Result<CreateOutcome> fresh = world_.CreateReservation("p1", Parcel("order-1"));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(fresh->created);
  EXPECT_NE(fresh->reservation.id, first.id);
}

TEST_F(WorldTest, NewReservationHasCodesTimestampsAndEchoes) {
  CreateReservationRequest req = Parcel("order-9");
  req.notes = "Fragile";
  req.eta_minutes = 0;
  req.webhook_url = "";
  req.grace_period_dropoff = 120;
  Result<CreateOutcome> out = world_.CreateReservation("p1", req);
  ASSERT_TRUE(out.has_value());
  const Reservation& r = out->reservation;
  EXPECT_TRUE(r.id.starts_with("res-"));
  EXPECT_EQ(r.status, ReservationStatus::Pending);
  EXPECT_EQ(r.dropoff_code.size(), 6u);
  EXPECT_EQ(r.pickup_code.size(), 6u);
  EXPECT_TRUE(std::all_of(r.dropoff_code.begin(), r.dropoff_code.end(), ::isdigit));
  EXPECT_NE(r.dropoff_code, r.pickup_code);
  EXPECT_EQ(r.created_at, kStart);
  EXPECT_EQ(r.updated_at, kStart);
  EXPECT_EQ(r.notes, "Fragile");
  EXPECT_EQ(r.eta_minutes, 0);
  EXPECT_EQ(r.webhook_url, "");
  EXPECT_EQ(r.grace_period_dropoff, 120);
  EXPECT_FALSE(r.grace_period_pickup.has_value());

  // Ids are unique and the same seed makes the same ones.
  WorldClock still([] { return kStart; });
  World twin(kDefaultSeed, kDefaultMachines, still);
  Result<CreateOutcome> twin_out = twin.CreateReservation("p1", req);
  ASSERT_TRUE(twin_out.has_value());
  EXPECT_EQ(twin_out->reservation.id, r.id);
  EXPECT_NE(Create("order-10").id, r.id);
}

enum class Action { Dropoff, Pickup, Cancel, Abandon };

TEST_F(WorldTest, LifecycleAllowsOnlyItsOwnTransitions) {
  using S = ReservationStatus;
  // How to reach each state, and which actions it takes (the others are 409).
  struct Case {
    S state;
    std::vector<Action> path;
    std::set<Action> allowed;
  } cases[] = {
      {S::Pending, {}, {Action::Dropoff, Action::Cancel}},
      {S::DroppedOff, {Action::Dropoff}, {Action::Pickup, Action::Abandon}},
      {S::PickedUp, {Action::Dropoff, Action::Pickup}, {}},
      {S::Cancelled, {Action::Cancel}, {}},
      {S::Abandoned, {Action::Dropoff, Action::Abandon}, {}},
  };
  auto apply = [this](Action a, const std::string& id) {
    switch (a) {
      case Action::Dropoff: return world_.Dropoff("p1", id);
      case Action::Pickup: return world_.Pickup("p1", id);
      case Action::Cancel: return world_.Cancel("p1", id);
      case Action::Abandon: return world_.Abandon("p1", id);
    }
    return world_.GetReservation("p1", id);
  };
  const std::pair<Action, S> results[] = {{Action::Dropoff, S::DroppedOff},
                                          {Action::Pickup, S::PickedUp},
                                          {Action::Cancel, S::Cancelled},
                                          {Action::Abandon, S::Abandoned}};
  int n = 0;
  for (const Case& c : cases) {
    for (auto [action, after] : results) {
      Reservation r = Create("order-" + std::to_string(n++));
      for (Action step : c.path) ASSERT_TRUE(apply(step, r.id).has_value());
      ASSERT_EQ(world_.GetReservation("p1", r.id)->status, c.state);
      Result<Reservation> got = apply(action, r.id);
      if (c.allowed.contains(action)) {
        ASSERT_TRUE(got.has_value()) << Name(c.state) << ": " << got.error().message();
        EXPECT_EQ(got->status, after);
      } else {
        ExpectStatus(got, 409);
        EXPECT_EQ(world_.GetReservation("p1", r.id)->status, c.state) << "unchanged";
      }
      // Keep the machine from filling up.
      (void)world_.Cancel("p1", r.id);
      (void)world_.Abandon("p1", r.id);
    }
  }
  Reservation r = Create("order-msg");
  ASSERT_TRUE(world_.Cancel("p1", r.id).has_value());
  ExpectStatus(world_.Dropoff("p1", r.id), 409,
               "cannot drop off reservation " + r.id + ": status is CANCELLED, not PENDING");
}

TEST_F(WorldTest, LifecycleMovesTheCellAndStampsTimes) {
  Reservation r = Create("order-1");
  EXPECT_EQ(CellOf(r).state, CellState::Reserved);
  EXPECT_EQ(CellOf(r).holder, r.id);

  now_ += 60;
  Reservation dropped = *world_.Dropoff("p1", r.id);
  EXPECT_EQ(CellOf(r).state, CellState::Occupied);
  EXPECT_EQ(dropped.dropped_off_at, kStart + 60);
  EXPECT_EQ(dropped.updated_at, kStart + 60);
  EXPECT_EQ(dropped.created_at, kStart);

  now_ += 60;
  Reservation picked = *world_.Pickup("p1", r.id);
  EXPECT_EQ(picked.picked_up_at, kStart + 120);
  EXPECT_EQ(CellOf(r).state, CellState::Reserved) << "held through the pick-up grace period";

  now_ += kDefaultPickupGraceMinutes * 60;
  (void)world_.GetReservation("p1", r.id);
  EXPECT_EQ(CellOf(r).state, CellState::Free);

  Reservation c = Create("order-2");
  now_ += 5;
  Reservation cancelled = *world_.Cancel("p1", c.id);
  EXPECT_EQ(cancelled.cancelled_at, now_);
  EXPECT_EQ(CellOf(c).state, CellState::Free);
  EXPECT_EQ(CellOf(c).holder, "");

  Reservation a = Create("order-3");
  (void)world_.Dropoff("p1", a.id);
  Reservation abandoned = *world_.Abandon("p1", a.id);
  EXPECT_TRUE(abandoned.abandoned_at.has_value());
  EXPECT_EQ(CellOf(a).state, CellState::Free);
}

TEST_F(WorldTest, ReservationsBelongToTheirPlatform) {
  Reservation r = Create("order-1", "p1");
  ExpectStatus(world_.GetReservation("p2", r.id), 404, "reservation " + r.id + " not found");
  ExpectStatus(world_.Dropoff("p2", r.id), 404);
  ExpectStatus(world_.OpenDoor("p2", r.id), 404);
  EXPECT_TRUE(world_.ListOngoing("p2", {})->reservations.empty());
  EXPECT_EQ(world_.ListOngoing("p1", {})->reservations.size(), 1u);
  ExpectStatus(world_.GetReservation("p1", "res-missing"), 404);
}

TEST_F(WorldTest, ListingPagesInCreationOrder) {
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(Create("order-" + std::to_string(i)).id);

  std::vector<std::string> seen;
  ListQuery q;
  q.page_size = 3;
  std::vector<size_t> sizes;
  for (int guard = 0; guard < 10; ++guard) {
    Result<ReservationPage> page = world_.ListOngoing("p1", q);
    ASSERT_TRUE(page.has_value()) << page.error().message();
    sizes.push_back(page->reservations.size());
    for (const Reservation& r : page->reservations) seen.push_back(r.id);
    if (page->next_page_token.empty()) break;
    q.page_token = page->next_page_token;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 1}));
  EXPECT_EQ(seen, ids);

  // Exactly a page full: no token pointing at an empty page.
  q = {};
  q.page_size = 7;
  EXPECT_EQ(world_.ListOngoing("p1", q)->next_page_token, "");
  q.page_size = 0;  // the default page
  EXPECT_EQ(world_.ListOngoing("p1", q)->reservations.size(), 7u);
}

TEST_F(WorldTest, ListingRefusesBadPagingValues) {
  Create("order-1");
  ListQuery q;
  q.page_size = -1;
  ExpectStatus(world_.ListOngoing("p1", q), 400, "page_size must not be negative");
  for (const char* token : {"!!!", "bm9wZQ", "YWZ0ZXI6", "YWZ0ZXI6eA", "YWZ0ZXI6MQ="}) {
    q = {};
    q.page_token = token;
    ExpectStatus(world_.ListOngoing("p1", q), 400, "invalid page_token");
  }
  EXPECT_EQ(DecodePageToken(EncodePageToken(0)), 0u);
  EXPECT_EQ(DecodePageToken(EncodePageToken(123456789012345)), 123456789012345u);
  EXPECT_EQ(DecodePageToken(""), std::nullopt);
}

TEST_F(WorldTest, ListingShowsOnlyOngoingReservations) {
  Reservation pending = Create("pending");
  Reservation dropped = Create("dropped");
  (void)world_.Dropoff("p1", dropped.id);
  Reservation cancelled = Create("cancelled");
  (void)world_.Cancel("p1", cancelled.id);
  Reservation abandoned = Create("abandoned");
  (void)world_.Dropoff("p1", abandoned.id);
  (void)world_.Abandon("p1", abandoned.id);
  CreateReservationRequest quick = Parcel("picked");
  quick.grace_period_pickup = 2;
  Reservation picked = world_.CreateReservation("p1", quick)->reservation;
  (void)world_.Dropoff("p1", picked.id);
  (void)world_.Pickup("p1", picked.id);

  auto listed = [this] {
    std::vector<std::string> ids;
    Result<ReservationPage> page = world_.ListOngoing("p1", {});
    for (const Reservation& r : page->reservations) ids.push_back(r.id);
    return ids;
  };
  EXPECT_EQ(listed(), (std::vector<std::string>{pending.id, dropped.id, picked.id}));
  now_ += 2 * 60 - 1;
  EXPECT_EQ(listed().size(), 3u) << "still inside the 2-minute pick-up grace period";
  now_ += 1;
  EXPECT_EQ(listed(), (std::vector<std::string>{pending.id, dropped.id}));
}

TEST_F(WorldTest, ListingFiltersByCreationTime) {
  Reservation early = Create("early");
  now_ += 100;
  Reservation late = Create("late");
  ListQuery q;
  q.created_after = kStart;  // strictly after
  std::vector<Reservation> got = world_.ListOngoing("p1", q)->reservations;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, late.id);
  q.created_after = kStart - 1;
  EXPECT_EQ(world_.ListOngoing("p1", q)->reservations.size(), 2u);
  q.created_after = kStart + 100;
  EXPECT_TRUE(world_.ListOngoing("p1", q)->reservations.empty());
  (void)early;
}

// The seek by creation time gives what a filter over every ongoing reservation gives, page by
// page: with another platform's, finished ones and the example (replayed, so created later
// than its position says) in between.
TEST_F(WorldTest, ListingByCreationTimeIsAFilterOverAll) {
  world_.AddExamples();
  std::vector<std::string> finished;
  for (int64_t at : {0, 0, 10, 10, 20, 20, 20}) {
    now_ = kStart + at;
    Create("o-" + std::to_string(at) + "-" + std::to_string(finished.size()));
    Create("other-" + std::to_string(at), "p2");
    finished.push_back(Create("gone-" + std::to_string(at)).id);
    (void)world_.Cancel("p1", finished.back());
  }
  now_ = kStart + 15;
  ASSERT_TRUE(world_.Dropoff("p1", std::string(kExampleReservation)).has_value());

  auto pages = [this](std::optional<int64_t> created_after) {
    std::vector<Reservation> got;
    ListQuery q;
    q.page_size = 2;
    q.created_after = created_after;
    for (int guard = 0; guard < 20; ++guard) {
      Result<ReservationPage> page = world_.ListOngoing("p1", q);
      EXPECT_TRUE(page.has_value()) << page.error().message();
      if (!page) break;
      got.insert(got.end(), page->reservations.begin(), page->reservations.end());
      if (page->next_page_token.empty()) break;
      q.page_token = page->next_page_token;
    }
    return got;
  };
  const std::vector<Reservation> all = pages(std::nullopt);
  ASSERT_EQ(all.size(), 8u);  // the example and p1's seven ongoing
  for (int64_t bound : {kStart - 1, kStart, kStart + 5, kStart + 10, kStart + 15, kStart + 20,
                        kStart + 30}) {
    SCOPED_TRACE(bound - kStart);
    std::vector<std::string> want, got;
    for (const Reservation& r : all) {
      if (r.created_at > bound) want.push_back(r.id);
    }
    for (const Reservation& r : pages(bound)) got.push_back(r.id);
    EXPECT_EQ(got, want);
  }
}

// The world's time never goes back, whatever its clock says, nor after it is made again from
// its saved state: a reservation made later never looks older.
TEST_F(WorldTest, WorldTimeNeverGoesBack) {
  now_ = kStart + 100;
  const Reservation first = Create("first");
  now_ = kStart;
  const Reservation second = Create("second");
  EXPECT_EQ(second.created_at, kStart + 100);
  ListQuery q;
  q.created_after = kStart + 99;
  EXPECT_EQ(world_.ListOngoing("p1", q)->reservations.size(), 2u);

  World again(world_.State(), clock_);
  Result<CreateOutcome> third = again.CreateReservation("p1", Parcel("third"));
  ASSERT_TRUE(third.has_value()) << third.error().message();
  EXPECT_EQ(third->reservation.created_at, kStart + 100);
  now_ = kStart + 200;
  EXPECT_EQ(again.Now(), kStart + 200);
  (void)first;
}

TEST_F(WorldTest, OpenDoorNeedsTheCellStillHeld) {
  Reservation r = Create("order-1");
  Result<OpenDoorOutcome> open = world_.OpenDoor("p1", r.id);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->opened_at, kStart);
  EXPECT_EQ(world_.GetReservation("p1", r.id)->status, ReservationStatus::Pending);
  EXPECT_EQ(CellOf(r).state, CellState::Reserved) << "opening the door changes nothing";

  (void)world_.Dropoff("p1", r.id);
  EXPECT_TRUE(world_.OpenDoor("p1", r.id).has_value());
  (void)world_.Pickup("p1", r.id);
  EXPECT_TRUE(world_.OpenDoor("p1", r.id).has_value()) << "inside the grace period";
  now_ += 3600;
  EXPECT_TRUE(world_.OpenDoor("p1", r.id).has_value()) << "cell free but not reallocated";

  // Fill the machine so the old cell goes to someone else.
  for (int i = 0; i < 18; ++i) {
    (void)world_.CreateReservation("p1", Parcel("filler-" + std::to_string(i)));
  }
  ASSERT_NE(CellOf(r).holder, r.id);
  ExpectStatus(world_.OpenDoor("p1", r.id), 409,
               "the cell of reservation " + r.id + " has been given to another reservation");

  Reservation gone = *world_.Cancel("p1", world_.ListOngoing("p1", {})->reservations[0].id);
  ExpectStatus(world_.OpenDoor("p1", gone.id), 409,
               "reservation " + gone.id + " is CANCELLED and has no cell any more");
  ExpectStatus(world_.OpenDoor("p1", "res-nope"), 404);
}

// The great-circle distance by another route than the sandbox's haversine: the straight chord
// between the two points on the unit sphere, turned into the arc it spans. The search's
// expected order is computed with it, so that it does not come from the code under test.
double ChordArcMeters(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRad = M_PI / 180.0;
  auto point = [&](double lat, double lon) {
    return std::array<double, 3>{std::cos(lat * kRad) * std::cos(lon * kRad),
                                 std::cos(lat * kRad) * std::sin(lon * kRad), std::sin(lat * kRad)};
  };
  const std::array<double, 3> a = point(lat1, lon1), b = point(lat2, lon2);
  const double chord = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
  return 2 * 6371008.8 * std::asin(chord / 2);  // the mean radius of the Earth, in metres
}

TEST_F(WorldTest, SearchSortsByDistanceWithinTheRadius) {
  SearchQuery q;
  q.latitude = 37.7749;
  q.longitude = -122.4194;
  q.radius = 5000;
  q.limit = 1000;
  // Every machine in the circle, none outside, nearest first and by id among equals.
  std::vector<std::pair<double, std::string>> expected;
  for (const Machine& m : world_.machines()) {
    const double d = ChordArcMeters(q.latitude, q.longitude, m.latitude, m.longitude);
    if (d <= 5000) expected.emplace_back(d, m.id);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_GE(expected.size(), 3u);
  EXPECT_EQ(expected[0].second, "m-12345");

  std::vector<SearchHit> hits = *world_.Search(q);
  ASSERT_EQ(hits.size(), expected.size());
  for (size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].machine->id, expected[i].second) << i;
    EXPECT_NEAR(hits[i].distance_meters, expected[i].first, 0.01) << hits[i].machine->id;
  }
  EXPECT_EQ(hits[0].distance_meters, 0);

  q.limit = 4;
  EXPECT_EQ(world_.Search(q)->size(), 4u);
  q.limit.reset();
  EXPECT_EQ(world_.Search(q)->size(), std::min<size_t>(expected.size(), kDefaultSearchLimit));
  q.radius = 0;
  EXPECT_EQ(world_.Search(q)->size(), 1u) << "only the machine standing on the point";
}

TEST_F(WorldTest, SearchFiltersByParcelClimateAndAvailability) {
  SearchQuery all;
  all.latitude = 37.7749;
  all.longitude = -122.4194;
  all.radius = 20000;
  all.limit = 1000;
  const size_t everything = world_.Search(all)->size();
  ASSERT_EQ(everything, world_.machines().size());

  // Each filtered result must really have what was asked for, and no machine that has it
  // may be missing.
  auto check = [&](SearchQuery q, auto cell_ok, bool need_available) {
    std::set<std::string> got;
    Result<std::vector<SearchHit>> hits = world_.Search(q);
    for (const SearchHit& h : *hits) got.insert(h.machine->id);
    size_t expected = 0;
    for (const Machine& m : world_.machines()) {
      int capable = 0;
      int free = 0;
      for (const Cell& c : m.cells) {
        if (c.blocked || !cell_ok(c)) continue;
        ++capable;
        free += c.state == CellState::Free;
      }
      bool match =
          capable > 0 && (!need_available || (m.status == MachineStatus::Online && free > 0));
      expected += match;
      EXPECT_EQ(got.contains(m.id), match) << m.id;
    }
    EXPECT_EQ(got.size(), expected);
    EXPECT_LT(got.size(), everything) << "the filter must exclude something";
    EXPECT_GT(got.size(), 0u);
  };

  SearchQuery cold = all;
  cold.cooling_required = true;
  check(
      cold, [](const Cell& c) { return c.cooling; }, false);

  SearchQuery big = all;
  big.packaging_width = 55;
  big.packaging_height = 75;
  big.packaging_depth = 20;
  big.packaging_weight = 3;
  check(
      big, [](const Cell& c) { return c.size == CellSize::XL; }, false);

  SearchQuery available = all;
  available.only_available_lockers = true;
  check(
      available, [](const Cell&) { return true; }, true);

  SearchQuery available_xl = big;
  available_xl.only_available_lockers = true;
  check(
      available_xl, [](const Cell& c) { return c.size == CellSize::XL; }, true);
}

TEST_F(WorldTest, SearchRefusesBadValues) {
  SearchQuery q;
  q.radius = 10;
  q.latitude = 91;
  ExpectStatus(world_.Search(q), 400, "latitude must be between -90 and 90");
  q.latitude = 0;
  q.longitude = -180.5;
  ExpectStatus(world_.Search(q), 400, "longitude must be between -180 and 180");
  q.longitude = 0;
  q.radius = -1;
  ExpectStatus(world_.Search(q), 400, "radius must not be negative");
  q.radius = 10;
  q.limit = -3;
  ExpectStatus(world_.Search(q), 400, "limit must not be negative");
  q.limit.reset();
  q.packaging_weight = -1;
  ExpectStatus(world_.Search(q), 400, "packaging_weight must not be negative");
}

TEST_F(WorldTest, MaintenanceOpensTicketsAndBlocksCells) {
  MaintenanceRequest req;
  req.machine_id = "m-12345";
  req.notes = "Touchscreen not responding";
  req.platform_reference_id = "TICKET-1";
  Result<Maintenance> t = world_.RequestMaintenance("p1", req);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_TRUE(t->id.starts_with("mnt-"));
  EXPECT_EQ(t->status, "OPEN");
  EXPECT_FALSE(t->cell_id.has_value());
  EXPECT_FALSE(t->cell_blocked);
  EXPECT_EQ(t->created_at, kStart);

  // With every plain M cell blocked, the help-example parcel gets the first M cell with a
  // climate: the size counts before sparing climate cells.
  for (const char* cell : {"cell-12345-07", "cell-12345-08", "cell-12345-09"}) {
    req.cell_id = cell;
    req.block_cell_immediately = true;
    Result<Maintenance> b = world_.RequestMaintenance("p1", req);
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(b->cell_blocked);
    EXPECT_TRUE(world_.FindCell("m-12345", cell)->blocked);
  }
  Result<CreateOutcome> after =
      world_.CreateReservation("p1", Parcel("after", 300, 300, 300, 2000));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->reservation.cell_id, "cell-12345-10");
  EXPECT_NE(t->id, world_.RequestMaintenance("p1", req)->id);
}

TEST_F(WorldTest, MaintenanceOfAReservationUsesItsCell) {
  Reservation r = Create("order-1");
  (void)world_.Dropoff("p1", r.id);
  MaintenanceRequest req;
  req.machine_id = "m-12345";
  req.reservation_id = r.id;
  req.notes = "Package damaged due to water leak in cell";
  req.block_cell_immediately = true;
  Result<Maintenance> t = world_.RequestMaintenance("p1", req);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(t->reservation_id, r.id);
  EXPECT_EQ(t->cell_id, r.cell_id);
  EXPECT_TRUE(CellOf(r).blocked);

  // The parcel still comes out, and the cell stays out of use afterwards.
  ASSERT_TRUE(world_.Pickup("p1", r.id).has_value());
  now_ += 24 * 3600;
  for (int i = 0; i < 17; ++i) {
    Result<CreateOutcome> out =
        world_.CreateReservation("p1", Parcel("filler-" + std::to_string(i)));
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(out->reservation.cell_id, r.cell_id);
  }
  ExpectStatus(world_.CreateReservation("p1", Parcel("one-more")), 409);
}

TEST_F(WorldTest, MaintenanceRefusesBadRequests) {
  Reservation other_machine =
      world_.CreateReservation("p1", Parcel("o", 1, 1, 1, 1, "m-67890"))->reservation;
  auto make = [](std::string machine, std::string notes) {
    MaintenanceRequest r;
    r.machine_id = std::move(machine);
    r.notes = std::move(notes);
    return r;
  };
  struct Case {
    MaintenanceRequest req;
    int status;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({make("", ""), 400, "machine_id is required"});
  cases.push_back({make("m-12345", ""), 400, "notes is required"});
  cases.push_back({make("m-99", "x"), 404, "machine m-99 not found"});
  cases.push_back(
      {make("m-12345", std::string(4097, 'n')), 400, "notes must be at most 4096 characters"});
  Case ref{make("m-12345", "x"), 400, "platform_reference_id must be at most 256 characters"};
  ref.req.platform_reference_id = std::string(257, 'r');
  cases.push_back(ref);
  Case cell{make("m-12345", "x"), 404, "cell cell-abc-123 not found on machine m-12345"};
  cell.req.cell_id = "cell-abc-123";
  cases.push_back(cell);
  Case res{make("m-12345", "x"), 404, "reservation res-nope not found"};
  res.req.reservation_id = "res-nope";
  cases.push_back(res);
  Case wrong{make("m-12345", "x"), 400,
             "reservation " + other_machine.id + " is on machine m-67890, not m-12345"};
  wrong.req.reservation_id = other_machine.id;
  cases.push_back(wrong);
  Case block{make("m-12345", "x"), 400, "block_cell_immediately needs a cell_id"};
  block.req.block_cell_immediately = true;
  cases.push_back(block);
  for (const Case& c : cases) {
    ExpectStatus(world_.RequestMaintenance("p1", c.req), c.status, c.message);
  }
  // 4096 characters of two bytes each are still 4096 characters.
  std::string wide;
  for (int i = 0; i < 4096; ++i) wide += "\xc3\xa9";
  EXPECT_TRUE(world_.RequestMaintenance("p1", make("m-12345", wide)).has_value());
}

// A world made again from its saved state (a data file at start, or after a failed commit)
// keeps its deadlines: a grace period that ends while the world is stopped ends on its
// first call, and one that has not ended yet still runs.
TEST_F(WorldTest, AWorldMadeFromItsStateKeepsItsDeadlines) {
  Reservation early = Create("order-1");
  Reservation late = Create("order-2");
  CreateReservationRequest longer = Parcel("order-3");
  longer.grace_period_pickup = 60;
  Reservation waiting = world_.CreateReservation("p1", longer)->reservation;
  for (const Reservation* r : {&early, &late, &waiting}) {
    ASSERT_TRUE(world_.Dropoff("p1", r->id).has_value());
    ASSERT_TRUE(world_.Pickup("p1", r->id).has_value());
  }
  ASSERT_TRUE(world_.EndGracePeriod(early.id).has_value());

  World again(world_.State(), clock_);
  now_ += kDefaultPickupGraceMinutes * 60;  // order-2's grace ends, order-3's does not
  ListQuery all;
  std::vector<std::string> listed;
  ReservationPage page = *again.ListOngoing("p1", all);
  for (const Reservation& r : page.reservations) listed.push_back(r.id);
  EXPECT_EQ(listed, std::vector<std::string>{waiting.id});
  EXPECT_EQ(again.FindCell(late.machine_id, late.cell_id)->state, CellState::Free);
  EXPECT_EQ(again.FindCell(waiting.machine_id, waiting.cell_id)->state, CellState::Reserved);
  now_ += 45 * 60;
  EXPECT_TRUE(again.ListOngoing("p1", all)->reservations.empty());
  EXPECT_EQ(again.FindCell(waiting.machine_id, waiting.cell_id)->state, CellState::Free);
}

// The search finds machines through a grid of cells; wherever on the globe a search lands and
// whatever its radius, it must find exactly the machines a pass over all of them finds.
TEST(WorldSearch, FindsWhatAPassOverEveryMachineFinds) {
  WorldState state;
  SplitMix64 rng(99);
  auto add = [&](double lat, double lon) {
    Machine m;
    m.id = "m-" + std::to_string(10000 + state.machines.size());
    m.latitude = lat;
    m.longitude = lon;
    state.machines.push_back(m);
  };
  // Across the antimeridian, near both poles, on the equator and cell edges, and anywhere.
  for (double lon : {179.999, -179.999, 180.0, -180.0}) add(10, lon);
  for (double lat : {89.99, -89.99, 90.0}) add(lat, 45);
  for (double v : {0.0, 0.001, -0.001, 0.0005, 0.002}) add(v, v);
  for (int i = 0; i < 300; ++i) add(rng.Uniform() * 180 - 90, rng.Uniform() * 360 - 180);
  for (int i = 0; i < 100; ++i) add(37.7 + rng.Uniform() * 0.2, -122.5 + rng.Uniform() * 0.2);
  // Just inside a radius to the north, south, east and west: the edges of the grid's box.
  for (double r : {1000.0, 40000.0, 600000.0}) {
    const double dlat = r * 0.9999 / 111195, dlon = dlat / std::cos(37.75 * M_PI / 180);
    add(37.75 + dlat, -122.45);
    add(37.75 - dlat, -122.45);
    add(37.75, -122.45 + dlon);
    add(37.75, -122.45 - dlon);
  }
  WorldClock still([] { return int64_t{1700000000}; });
  World world(state, still);

  const struct {
    double lat, lon;
  } points[] = {{10, 180},  {10, -179.9995}, {89.9, 0}, {-89.9, 100}, {0, 0},
                {0.0005, 0}, {37.8, -122.4},  {37.75, -122.45}, {-45, 170}, {60, -10}};
  for (const auto& p : points) {
    for (double radius : {0.0, 50.0, 120.0, 1000.0, 5000.0, 40000.0, 600000.0, 5e6, 2e7}) {
      SearchQuery q;
      q.latitude = p.lat;
      q.longitude = p.lon;
      q.radius = radius;
      q.limit = kMaxSearchLimit;
      std::vector<std::pair<double, std::string>> expected;
      for (const Machine& m : world.machines()) {
        const double d = HaversineMeters(p.lat, p.lon, m.latitude, m.longitude);
        if (d <= radius) expected.emplace_back(d, m.id);
      }
      std::sort(expected.begin(), expected.end());
      if (expected.size() > static_cast<size_t>(kMaxSearchLimit)) expected.resize(kMaxSearchLimit);
      std::vector<SearchHit> hits = *world.Search(q);
      ASSERT_EQ(hits.size(), expected.size()) << p.lat << "," << p.lon << " r " << radius;
      for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].machine->id, expected[i].second) << p.lat << "," << p.lon << " r " << radius;
      }
    }
  }
}

}  // namespace
}  // namespace quaylock::sandbox
