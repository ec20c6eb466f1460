// A world as a whole: made from a saved state, copied out whole, and the bookkeeping of what
// changed since the store last recorded it.

#include <utility>

#include "sandbox/world/store.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {
namespace {

template <class E, size_t N>
std::optional<E> ParseName(std::string_view name, const E (&all)[N]) {
  for (E e : all) {
    if (Name(e) == name) return e;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CellSize> ParseCellSize(std::string_view name) {
  static constexpr CellSize kAll[] = {CellSize::S, CellSize::M, CellSize::L, CellSize::XL};
  return ParseName(name, kAll);
}

std::optional<CellState> ParseCellState(std::string_view name) {
  static constexpr CellState kAll[] = {CellState::Free, CellState::Reserved, CellState::Occupied};
  return ParseName(name, kAll);
}

std::optional<ReservationStatus> ParseReservationStatus(std::string_view name) {
  static constexpr ReservationStatus kAll[] = {
      ReservationStatus::Pending, ReservationStatus::DroppedOff, ReservationStatus::PickedUp,
      ReservationStatus::Cancelled, ReservationStatus::Abandoned};
  return ParseName(name, kAll);
}

World::World(WorldState state, Clock clock) : clock_(std::move(clock)), rng_(0) {
  Adopt(std::move(state));
}

World::~World() = default;
World::World(World&&) noexcept = default;

void World::Adopt(WorldState state) {
  if (changes_) changes_->clear();
  machines_ = std::move(state.machines);
  machine_index_.clear();
  for (size_t i = 0; i < machines_.size(); ++i) machine_index_.emplace(machines_[i].id, i);
  reservations_.clear();
  order_.clear();
  for (Reservation& r : state.reservations) {
    order_.push_back(r.id);
    std::string id = r.id;
    reservations_.emplace(std::move(id), std::move(r));
  }
  maintenances_ = std::move(state.maintenances);
  committed_maintenances_ = maintenances_.size();
  rng_ = SplitMix64(state.rng_state);
  next_seq_ = state.next_seq;
}

WorldState World::State() const {
  WorldState s;
  s.machines = machines_;
  for (const Reservation* r : AllReservations()) s.reservations.push_back(*r);
  s.maintenances = maintenances_;
  s.rng_state = rng_.state();
  s.next_seq = next_seq_;
  return s;
}

void World::SetStore(Store* store) {
  store_ = store;
  changes_ = store != nullptr ? std::make_unique<Changes>() : nullptr;
  committed_maintenances_ = maintenances_.size();
}

void World::Touch(const Reservation& r) {
  if (store_ != nullptr) changes_->reservations.push_back(&r);
}

void World::Touch(const Machine& m) {
  if (store_ != nullptr) changes_->machines.push_back(&m);
}

void World::Touch(const Machine& m, const Cell& c) {
  if (store_ != nullptr) changes_->cells.push_back({&m, &c});
}

void World::TouchCell(std::string_view machine_id, const Cell& c) {
  if (store_ != nullptr) changes_->cells.push_back({FindMachine(machine_id), &c});
}

Result<> World::Persist() {
  if (store_ == nullptr) return {};
  Changes& c = *changes_;
  c.new_maintenances = std::span(maintenances_).subspan(committed_maintenances_);
  if (c.empty()) return {};
  c.rng_state = rng_.state();
  c.next_seq = next_seq_;
  Result<> saved = store_->Commit(c);
  c.clear();
  if (saved) {
    committed_maintenances_ = maintenances_.size();
    return {};
  }
  // The file still holds the world as it was before this call; return to it, so that no
  // answer shows a change a restart would not find.
  if (Result<WorldState> last = store_->Load()) Adopt(std::move(*last));
  return base::Fail(ApiError(503, "the change could not be saved: " + saved.error().message()));
}

}  // namespace quaylock::sandbox
