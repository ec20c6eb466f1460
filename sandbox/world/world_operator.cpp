// The world's examples and operator actions: state that the help texts rely on, and the
// changes the real network makes on its own (timeouts, machines going offline, blocked
// cells) that no API call can cause.

#include <algorithm>

#include "sandbox/world/operation.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

void World::AddExamples() {
  seeding_.examples = true;
  Machine* m = FindMachineMutable(kExampleMachine);
  if (m == nullptr || reservations_.contains(kExampleReservation)) return;
  Cell c;
  c.id = std::string(kExampleCell);
  c.size = CellSize::M;
  c.width_cm = 44;
  c.height_cm = 30;
  c.depth_cm = 61;
  c.max_weight_kg = 20;
  c.state = CellState::Reserved;
  c.holder = std::string(kExampleReservation);
  m->cells.push_back(c);

  Reservation r;
  r.id = std::string(kExampleReservation);
  r.seq = next_seq_++;
  r.example = true;
  r.platform_order_id = "order-12345";
  r.machine_id = m->id;
  r.cell_id = c.id;
  r.packaging = Packaging{300, 300, 300, 2000, false, false};
  r.notes = "The reservation of the help examples";
  r.dropoff_code = "246810";
  r.pickup_code = "135790";
  r.created_at = r.updated_at = Now();
  Sync(Add(std::move(r)));
}

void World::Replay(Reservation& r, ReservationStatus to, int64_t now) {
  r.status = ReservationStatus::Pending;
  r.dropped_off_at = r.picked_up_at = r.cancelled_at = r.abandoned_at = std::nullopt;
  r.pickup_grace_end = std::nullopt;
  r.cell_released = false;
  r.created_at = r.updated_at = now;
  Cell* cell = FindCellMutable(r.machine_id, r.cell_id);
  if (cell != nullptr) {
    cell->state = CellState::Reserved;
    cell->holder = r.id;
  }
  if (to == ReservationStatus::DroppedOff) {
    r.status = to;
    r.dropped_off_at = now;
    if (cell != nullptr) cell->state = CellState::Occupied;
  }
  Touch(r);
}

Result<Reservation> World::EndGracePeriod(std::string_view id) {
  return Operate([&](Operation& op) -> Result<Reservation> {
    const int64_t now = op.now();
    auto it = reservations_.find(id);
    if (it == reservations_.end()) {
      return base::Fail(StatusError(404, "reservation " + std::string(id) + " not found"));
    }
    Reservation& r = it->second;
    if (r.status == ReservationStatus::Pending) {
      Expire(r, now);
    } else if (r.status == ReservationStatus::PickedUp && !r.cell_released) {
      r.pickup_grace_end = now;
      r.updated_at = now;
      Sync(r);  // its deadline is now
      RunDeadlines(now);
    } else {
      return base::Fail(StatusError(409, "reservation " + r.id +
                                          " has no grace period running: status is " +
                                          std::string(Name(r.status))));
    }
    Touch(r);
    return r;
  });
}

Result<const Machine*> World::SetMachineStatus(std::string_view id, MachineStatus status) {
  return Operate([&](Operation&) -> Result<const Machine*> {
    Machine* m = FindMachineMutable(id);
    if (m == nullptr) return base::Fail(StatusError(404, "machine " + std::string(id) + " not found"));
    const size_t at = machine_index_.find(id)->second;
    machines_by_status_[static_cast<size_t>(m->status)].erase(at);
    machines_by_status_[static_cast<size_t>(status)].insert(at);
    m->status = status;
    Touch(*m);
    return m;
  });
}

Result<Cell> World::SetCellBlocked(std::string_view machine_id, std::string_view cell_id,
                                   bool blocked) {
  return Operate([&](Operation&) -> Result<Cell> {
    if (FindMachine(machine_id) == nullptr) {
      return base::Fail(StatusError(404, "machine " + std::string(machine_id) + " not found"));
    }
    Cell* c = FindCellMutable(machine_id, cell_id);
    if (c == nullptr) {
      return base::Fail(StatusError(404, "cell " + std::string(cell_id) + " not found on machine " +
                                          std::string(machine_id)));
    }
    if (blocked) {
      c->blocked = true;
      TouchCell(machine_id, *c);
      return *c;
    }
    // A reservation that still holds the cell keeps it: its own steps free it.
    if (auto r = reservations_.find(c->holder); r != reservations_.end() &&
                                                c->state != CellState::Free &&
                                                !r->second.cell_released) {
      return base::Fail(StatusError(409, "cell " + c->id + " is held by reservation " + c->holder));
    }
    c->blocked = false;
    c->state = CellState::Free;
    TouchCell(machine_id, *c);
    return *c;
  });
}

}  // namespace quaylock::sandbox
