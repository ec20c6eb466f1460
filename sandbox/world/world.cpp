// The world's core: making it, finding its records, the identifiers it hands out, and the
// deadlines that fall due as time passes.

#include "sandbox/world/world.h"

#include <algorithm>

#include "base/hex.h"
#include "sandbox/world/operation.h"
#include "sandbox/world/store.h"

namespace quaylock::sandbox {

World::World(uint64_t seed, int machine_count, WorldClock& clock)
    : clock_(&clock),
      seeding_{seed, machine_count, false},
      rng_(seed ^ 0x6a09e667f3bcc908ULL),
      machines_(GenerateMachines(seed, machine_count)),
      grid_(machines_),
      changes_(std::make_unique<Changes>()) {
  IndexMachines();
}

const Machine* World::FindMachine(std::string_view id) const {
  auto it = machine_index_.find(id);
  return it == machine_index_.end() ? nullptr : &machines_[it->second];
}

void World::IndexMachines() {
  machine_index_.clear();
  for (std::set<size_t>& of : machines_by_status_) of.clear();
  for (size_t i = 0; i < machines_.size(); ++i) {
    machine_index_.emplace(machines_[i].id, i);
    machines_by_status_[static_cast<size_t>(machines_[i].status)].insert(i);
  }
}

std::optional<std::vector<const Machine*>> World::MachinesAfter(
    std::string_view after, std::optional<MachineStatus> status, size_t limit) const {
  size_t from = 0;
  if (!after.empty()) {
    auto it = machine_index_.find(after);
    if (it == machine_index_.end()) return std::nullopt;
    from = it->second + 1;
  }
  std::vector<const Machine*> shown;
  if (status) {
    const std::set<size_t>& of = machines_by_status_[static_cast<size_t>(*status)];
    for (auto it = of.lower_bound(from); it != of.end() && shown.size() < limit; ++it) {
      shown.push_back(&machines_[*it]);
    }
  } else {
    for (size_t i = from; i < machines_.size() && shown.size() < limit; ++i) {
      shown.push_back(&machines_[i]);
    }
  }
  return shown;
}

std::optional<std::span<const Reservation* const>> World::ReservationsBefore(
    std::string_view before, size_t limit) const {
  size_t to = order_.size();
  if (!before.empty()) {
    auto it = reservations_.find(before);
    if (it == reservations_.end()) return std::nullopt;
    // Creation order is seq order.
    const uint64_t seq = it->second.seq;
    to = static_cast<size_t>(
        std::lower_bound(order_.begin(), order_.end(), seq,
                         [](const Reservation* r, uint64_t s) { return r->seq < s; }) -
        order_.begin());
  }
  const size_t from = to - std::min(limit, to);
  return std::span<const Reservation* const>(order_).subspan(from, to - from);
}

std::span<const Maintenance* const> World::TicketsOf(std::string_view machine_id) const {
  auto it = tickets_by_machine_.find(machine_id);
  if (it == tickets_by_machine_.end()) return {};
  return it->second;
}

int64_t World::Now() {
  latest_ = std::max(latest_, clock_->Now());
  return latest_;
}

void World::SetAutopilot(const AutopilotSettings& s) {
  autopilot_ = s;
  for (const Reservation* r : order_) Sync(*r);
}

Machine* World::FindMachineMutable(std::string_view id) {
  return const_cast<Machine*>(std::as_const(*this).FindMachine(id));
}

Cell* World::FindCellMutable(std::string_view machine_id, std::string_view cell_id) {
  Machine* m = FindMachineMutable(machine_id);
  if (m == nullptr) return nullptr;
  for (Cell& c : m->cells) {
    if (c.id == cell_id) return &c;
  }
  return nullptr;
}

const Cell* World::FindCell(std::string_view machine_id, std::string_view cell_id) const {
  return const_cast<World*>(this)->FindCellMutable(machine_id, cell_id);
}

Result<Reservation*> World::Owned(std::string_view platform, std::string_view id) {
  auto it = reservations_.find(id);
  // Another platform's reservation is as unknown to the caller as a missing one.
  if (it == reservations_.end() || (it->second.platform != platform && !it->second.example)) {
    return base::Fail(StatusError(404, "reservation " + std::string(id) + " not found"));
  }
  return &it->second;
}

Result<> World::CatchUp() {
  return Operate([](Operation&) -> Result<> { return {}; });
}

int World::RunDeadlines(int64_t now) {
  int happened = 0;
  while (std::optional<Deadline> d = deadlines_.PopDue(now)) {
    // At its own instant: an expiry tells when the drop-off window closed, not when the
    // sandbox next looked. Never before the last run, though, for the world's time to grow.
    happened += RunDeadline(*d, std::max(d->at, ran_through_)) ? 1 : 0;
  }
  ran_through_ = std::max(ran_through_, now);
  return happened;
}

bool World::RunDeadline(const Deadline& d, int64_t at) {
  auto it = reservations_.find(d.subject);
  if (it == reservations_.end()) return false;
  Reservation& r = it->second;
  switch (d.kind) {
    case DeadlineKind::Visit: {
      const Machine* m = FindMachine(r.machine_id);
      const bool courier = r.status == ReservationStatus::Pending;
      if (m == nullptr || (!courier && r.status != ReservationStatus::DroppedOff)) return false;
      // Through the keypad, under its rules: a visitor at a machine out of service goes away.
      if (!PressCode(*m, courier ? r.dropoff_code : r.pickup_code, at)) return false;
      break;
    }
    case DeadlineKind::DropoffExpiry:
      if (r.status != ReservationStatus::Pending || r.example) return false;
      if (at < DropoffDeadline(r)) {  // moved later since it was queued
        Sync(r);
        return false;
      }
      Expire(r, at);
      break;
    case DeadlineKind::PickupGraceEnd: {
      if (r.status != ReservationStatus::PickedUp || r.cell_released) return false;
      if (at < PickupGraceEnd(r)) {
        Sync(r);
        return false;
      }
      r.cell_released = true;
      Touch(r);
      Emit(EventType::Completed, r, at);
      // The holder stays: the door may still be opened until the cell is given to another.
      if (Cell* c = FindCellMutable(r.machine_id, r.cell_id); c != nullptr && c->holder == r.id) {
        c->state = CellState::Free;
      }
      break;
    }
  }
  // Filed at once: the deadlines that follow, and the operation after them, read the indexes
  // before it finishes.
  Sync(r);
  return true;
}

void World::MoveClockTo(int64_t at) {
  if (const int64_t ahead = at - clock_->Now(); ahead > 0) clock_->Advance(ahead);
}

Result<ClockAdvance> World::AdvanceClock(int64_t seconds) {
  return Operate([&](Operation& op) -> Result<ClockAdvance> {
    if (seconds <= 0) {
      return base::Fail(StatusError(400, "advance_seconds must be greater than 0"));
    }
    const int64_t to = op.now() + seconds;
    int happened = 0;
    // What is due, the world's and the follower's, in one time order, the clock standing at
    // each instant while it happens.
    for (int64_t last = op.now() - 1;;) {
      std::optional<int64_t> next = deadlines_.NextAt();
      std::optional<int64_t> theirs = follower_ != nullptr ? follower_->NextDue() : std::nullopt;
      if (theirs && *theirs <= last) theirs.reset();  // done at that instant already
      if (theirs && (!next || *theirs < *next)) next = theirs;
      if (!next || *next > to) break;
      const int64_t at = std::max(*next, op.now());
      MoveClockTo(at);
      happened += RunDeadlines(at);
      if (follower_ != nullptr) happened += follower_->RunDue(at);
      last = at;
    }
    MoveClockTo(to);
    changes_->clock_moved = true;
    return ClockAdvance{Now(), happened};
  });
}

void World::Release(Reservation& r) {
  r.cell_released = true;
  Touch(r);
  if (Cell* c = FindCellMutable(r.machine_id, r.cell_id); c != nullptr && c->holder == r.id) {
    c->state = CellState::Free;
    c->holder.clear();
  }
}

std::string World::NewId(std::string_view prefix) {
  for (;;) {
    std::string id(prefix);
    uint64_t bits = rng_.Next();
    // Lowest digit first: identifiers already handed out depend on this order.
    for (int i = 0; i < 12; ++i, bits >>= 4) id += base::kHexLower[bits & 15];
    if (!reservations_.contains(id) && !maintenance_ids_.contains(id)) return id;
  }
}

std::string World::NewCode(std::string_view machine_id, std::string_view other) {
  // Unique among the machine's codes in use, so that its keypad knows whose a code is. The
  // draws repeat only on a clash, so a seed still makes the same codes.
  for (;;) {
    std::string code = std::to_string(rng_.Below(1000000));
    code.insert(0, 6 - code.size(), '0');
    if (code != other && index_.CodeHolder(machine_id, code) == nullptr) return code;
  }
}

}  // namespace quaylock::sandbox
