// A world as a whole: made from a saved state, copied out whole, and told where its changes go.

#include <algorithm>
#include <utility>

#include "sandbox/world/store.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

World::World(WorldState state, WorldClock& clock)
    : clock_(&clock), rng_(0), grid_({}), changes_(std::make_unique<Changes>()) {
  Adopt(std::move(state));
}

World::~World() = default;
World::World(World&&) noexcept = default;

void World::Adopt(WorldState state) {
  changes_->clear();
  machines_ = std::move(state.machines);
  IndexMachines();
  grid_ = MachineGrid(machines_);
  reservations_.clear();
  order_.clear();
  for (Reservation& r : state.reservations) Add(std::move(r));
  maintenances_.assign(std::make_move_iterator(state.maintenances.begin()),
                       std::make_move_iterator(state.maintenances.end()));
  maintenance_ids_.clear();
  tickets_by_machine_.clear();
  for (const Maintenance& t : maintenances_) {
    maintenance_ids_.insert(t.id);
    tickets_by_machine_[t.machine_id].push_back(&t);
    latest_ = std::max(latest_, t.created_at);
  }
  // A clock set back since the file was written does not take the world's time back.
  for (const Reservation* r : order_) latest_ = std::max({latest_, r->created_at, r->updated_at});
  rng_ = SplitMix64(state.rng_state);
  next_seq_ = state.next_seq;
  // What fell due since the state was saved runs at the first call, each at its own instant,
  // the autopilot's visits included.
  ran_through_ = 0;
  SettleCells();
  Reindex();
}

void World::SettleCells() {
  // In creation order: a cell is taken only when it is free, so the last reservation that
  // took it is the one that holds it, or held it last.
  for (const Reservation* r : order_) {
    Cell* c = FindCellMutable(r->machine_id, r->cell_id);
    if (c == nullptr) continue;
    c->holder = r->id;
    switch (r->status) {
      case ReservationStatus::Pending: c->state = CellState::Reserved; break;
      case ReservationStatus::DroppedOff: c->state = CellState::Occupied; break;
      case ReservationStatus::PickedUp:
        // Its holder stays after the grace period: the door opens until another takes it.
        c->state = r->cell_released ? CellState::Free : CellState::Reserved;
        break;
      case ReservationStatus::Cancelled:
      case ReservationStatus::Abandoned:
      case ReservationStatus::Expired:
        c->state = CellState::Free;
        c->holder.clear();
        break;
    }
  }
}

void World::Reindex() {
  index_.Clear();
  deadlines_.Clear();
  for (const Reservation* r : order_) Sync(*r);
}

WorldState World::State() const {
  WorldState s;
  s.machines = machines_;
  for (const Reservation* r : order_) s.reservations.push_back(*r);
  s.maintenances.assign(maintenances_.begin(), maintenances_.end());
  s.rng_state = rng_.state();
  s.next_seq = next_seq_;
  return s;
}

void World::SetStore(Store* store) { store_ = store; }

Result<> World::Reset() {
  World fresh(seeding_.seed, seeding_.machines, *clock_);
  if (seeding_.examples) fresh.AddExamples();
  WorldState seeded = fresh.State();
  // The file first: when it cannot take the reset, the world stays what it holds.
  if (store_ != nullptr) {
    Result<> saved = store_->Reset(seeded);
    if (!saved) {
      return base::Fail(StatusError(503, "the reset could not be saved: " + saved.error().message()));
    }
  }
  Adopt(std::move(seeded));
  return {};
}

}  // namespace quaylock::sandbox
