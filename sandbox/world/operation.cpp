// The guard's two ends: the change set an operation fills, and what happens to it when the
// operation is over.

#include "sandbox/world/operation.h"

#include "base/hex.h"
#include "base/rfc3339.h"
#include "platform/platform.h"
#include "sandbox/world/record_json.h"
#include "sandbox/world/store.h"

namespace quaylock::sandbox {

Result<> CheckNotNegative(std::string_view name, double v) {
  if (v < 0) return base::Fail(StatusError(400, std::string(name) + " must not be negative"));
  return {};
}

void World::Touch(const Reservation& r) { changes_->reservations.push_back(&r); }

void World::Touch(const Machine& m) { changes_->machines.push_back(&m); }

void World::Touch(const Machine& m, const Cell& c) { changes_->cells.push_back({&m, &c}); }

void World::TouchCell(std::string_view machine_id, const Cell& c) {
  changes_->cells.push_back({FindMachine(machine_id), &c});
}

void World::Touch(const Maintenance& t) { changes_->maintenances.push_back(&t); }

uint64_t World::RandomSeed() {
  uint64_t seed = 0;
  platform::RandomBytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed);
  return seed;
}

std::string World::Emit(EventType type, const Reservation& r, int64_t at) {
  if (!r.webhook_url || r.webhook_url->empty()) return {};
  json::Writer w;
  WriteReservation(w, *this, r);
  // Texts, integers and finite numbers only: a reservation is always writable.
  std::string data = std::move(w).Finish().value_or("{}");
  Event e;
  e.id = "msg_";
  base::AppendHex(e.id, event_ids_.Next(), 16);
  base::AppendHex(e.id, event_ids_.Next(), 16);
  e.type = type;
  e.at = at;
  e.reservation_id = r.id;
  e.url = *r.webhook_url;
  // As a json::Writer writes it: the type and the time need no escapes.
  const std::string_view name = Name(type);
  const std::string timestamp = base::Rfc3339(at);
  e.payload.reserve(data.size() + name.size() + timestamp.size() + 40);
  e.payload.append("{\"type\":\"").append(name).append("\",\"timestamp\":\"").append(timestamp);
  e.payload.append("\",\"data\":").append(data).append("}");
  changes_->events.push_back(std::move(e));
  return data;
}

void World::Sync(const Reservation& r) {
  index_.Sync(r);
  DeadlineQueue::Times at;
  if (r.status == ReservationStatus::PickedUp && !r.cell_released) {
    at[static_cast<size_t>(DeadlineKind::PickupGraceEnd)] = PickupGraceEnd(r);
  }
  // The help's example stays as the help shows it, however long the sandbox runs.
  if (r.status == ReservationStatus::Pending && !r.example) {
    at[static_cast<size_t>(DeadlineKind::DropoffExpiry)] = DropoffDeadline(r);
  }
  std::optional<int64_t> visit = NextVisit(autopilot_, seeding_.seed, r);
  // One due at an earlier run was made then: a visitor turned away does not come again.
  if (visit && *visit > ran_through_) at[static_cast<size_t>(DeadlineKind::Visit)] = visit;
  deadlines_.Set(r.id, at);
}

void World::Finish() {
  Changes& c = *changes_;
  for (const Reservation* r : c.reservations) Sync(*r);
  if (store_ != nullptr && !c.empty()) {
    // By value: the records go on changing while the set waits for its commit.
    ChangeSet set;
    set.reservations.reserve(c.reservations.size());
    for (const Reservation* r : c.reservations) set.reservations.push_back(*r);
    for (const Changes::CellRef& ref : c.cells) set.cells.push_back({ref.machine->id, *ref.cell});
    for (const Machine* m : c.machines) set.machines.push_back(*m);
    for (const Maintenance* t : c.maintenances) set.maintenances.push_back(*t);
    set.events = std::move(c.events);
    set.rng_state = rng_.state();
    set.next_seq = next_seq_;
    set.clock = ClockSetting{Now(), clock_->frozen()};
    store_->Queue(std::move(set));
  } else if (sink_ != nullptr && !c.events.empty()) {
    sink_->Publish(std::move(c.events));
  }
  c.clear();
}

void World::ReturnToStore() {
  if (store_ == nullptr || !store_->Failed()) return;  // another request did it already
  // The file holds the world as it was before the failed commit; return to it, so that no
  // answer shows a change a restart would not find.
  if (Result<WorldState> last = store_->Load()) Adopt(std::move(*last));
  store_->Recovered();
}

}  // namespace quaylock::sandbox
