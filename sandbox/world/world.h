#pragma once

// The sandbox's in-memory world: machines with their cells, reservations and maintenance
// tickets, and every rule of the delivery API that changes them. No HTTP here; the server
// decodes requests into the records (records.h) and renders the results. Not thread-safe:
// the server serialises all calls.
//
// Every public operation runs inside one guard (World::Operate): it brings the world to the
// present (the deadlines due run first), lets the operation note what it changes (Touch),
// and afterwards files the touched reservations again in the indexes and the deadline queue
// and hands the change set to the Store (store.h), if there is one, before it returns.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "sandbox/world/autopilot.h"
#include "sandbox/world/clock.h"
#include "sandbox/world/deadlines.h"
#include "sandbox/world/events.h"
#include "sandbox/world/geometry.h"
#include "sandbox/world/page_token.h"
#include "sandbox/world/prng.h"
#include "sandbox/world/records.h"
#include "sandbox/world/reservation_index.h"

namespace quaylock::sandbox {

class Store;
struct Changes;

// What a world is made from: its seed, its number of machines and whether it holds what the
// help examples name. A reset brings the world back to what this makes.
struct Seeding {
  uint64_t seed = kDefaultSeed;
  int machines = kDefaultMachines;
  bool examples = false;
};

// The machines of a world: the fixed "m-12345" and "m-67890" first, then count - 2 more,
// all derived from `seed` alone. Precondition: count >= 2.
std::vector<Machine> GenerateMachines(uint64_t seed, int count);

// What moving the world's clock did (World::AdvanceClock).
struct ClockAdvance {
  int64_t now = 0;    // the clock's time afterwards
  int happened = 0;   // expiries, grace ends, the autopilot's visits and webhook attempts
};

class World {
 public:
  // A fresh world of `machine_count` machines made from `seed`; `clock` gives its time and
  // must outlive it.
  World(uint64_t seed, int machine_count, WorldClock& clock);
  // The world that `state` describes.
  World(WorldState state, WorldClock& clock);
  ~World();
  World(World&&) noexcept;
  World& operator=(World&&) = delete;

  // Records every later change in `store` (nullptr: memory only, the default). A request
  // answers once the store committed what it saw (Store::WaitCommitted); after a failed
  // commit, ReturnToStore brings the world back to what the store holds.
  void SetStore(Store* store);
  // The store given to SetStore, or nullptr.
  Store* store() const { return store_; }
  // Where the events of reservations with a webhook_url go (nullptr: nowhere, the default).
  // A world with a store hands them to the store with their change set instead, and the
  // store publishes them once committed.
  void SetEventSink(EventSink* sink) { sink_ = sink; }
  // What else runs on the world's clock when it is moved (nullptr: nothing, the default).
  void SetClockFollower(ClockFollower* follower) { follower_ = follower; }
  // Turns the autopilot on or off and sets its rates; its visits are planned afresh.
  void SetAutopilot(const AutopilotSettings& s);
  const AutopilotSettings& autopilot() const { return autopilot_; }
  // The world's clock.
  WorldClock& clock() const { return *clock_; }
  // After a failed commit (Store::Failed), the world the store last committed, and every
  // change set queued since then dropped; nothing otherwise.
  void ReturnToStore();
  // A copy of everything the world holds.
  WorldState State() const;
  // What the world was made from; a world read back from a file is told it.
  const Seeding& seeding() const { return seeding_; }
  void SetSeeding(const Seeding& s) { seeding_ = s; }
  // Back to the world seeding() makes, as at a fresh start (the same identifiers and codes
  // to come), in the store too; when the store cannot take it, nothing changes (503).
  Result<> Reset();

  // Every call below fails with a StatusError carrying the HTTP status to answer: 400 for bad
  // values, 404 for unknown or other platforms' records, 409 for a step the state forbids.
  // `platform` is the caller's API key.

  // A new reservation on the smallest free cell that fits, or the caller's ongoing one for
  // the same order and machine (created == false) when the request is the same; a 409 when
  // it differs, or when that order is in progress on another machine.
  Result<CreateOutcome> CreateReservation(std::string_view platform,
                                          const CreateReservationRequest& req);
  // The reservation as it stands.
  Result<Reservation> GetReservation(std::string_view platform, std::string_view id);
  // The reservation after PENDING -> DROPPED_OFF.
  Result<Reservation> Dropoff(std::string_view platform, std::string_view id);
  // The reservation after DROPPED_OFF -> PICKED_UP; the cell stays held for the grace period.
  Result<Reservation> Pickup(std::string_view platform, std::string_view id);
  // The reservation after PENDING -> CANCELLED; the cell is free again.
  Result<Reservation> Cancel(std::string_view platform, std::string_view id);
  // The reservation after DROPPED_OFF -> ABANDONED; the cell is free again.
  Result<Reservation> Abandon(std::string_view platform, std::string_view id);
  // The unchanged reservation and the time of opening, while it still has its cell.
  Result<OpenDoorOutcome> OpenDoor(std::string_view platform, std::string_view id);
  // One page of the caller's ongoing reservations in creation order.
  Result<ReservationPage> ListOngoing(std::string_view platform, const ListQuery& q);

  // The machine; the pointer stays valid as long as the world.
  Result<const Machine*> GetMachine(std::string_view id);
  // Machines within the radius that pass the filters, nearest first, at most the limit.
  Result<std::vector<SearchHit>> Search(const SearchQuery& q);

  // A new OPEN ticket; its cell is blocked for good when asked.
  Result<Maintenance> RequestMaintenance(std::string_view platform, const MaintenanceRequest& req);

  // The world's time, Unix seconds: its clock's, but never earlier than a time it has
  // already given (records made later never look older, and creation order is time order).
  int64_t Now();

  // Seeds what the help examples name: cell kExampleCell on kExampleMachine, kept for the
  // PENDING reservation kExampleReservation that every platform sees. Call once, first.
  void AddExamples();

  // Operator actions: what the network does by itself, without an API call. They act for
  // no platform, so every reservation is in reach.

  // The reservation after its running grace period was ended now: a PENDING one expires
  // (the drop-off never came), a PICKED_UP one stops being ongoing and frees its cell.
  Result<Reservation> EndGracePeriod(std::string_view id);
  // The reservation after `code` was typed on the keypad of machine `machine_id`: the
  // drop-off code of a PENDING reservation there drops it off, the pick-up code of a
  // DROPPED_OFF one picks it up, and during the pick-up grace period opens its door again.
  // Any other code changes nothing: 404 for a code no reservation of the machine holds, 409
  // for one its reservation's state does not take, and 409 at a machine that is not ONLINE.
  Result<Reservation> Keypad(std::string_view machine_id, std::string_view code);
  // Moves the clock forward by `seconds` (> 0); what falls due meanwhile happens in time
  // order, each at its own instant: expiries, grace ends, the autopilot's visits and the
  // follower's (webhook retries).
  Result<ClockAdvance> AdvanceClock(int64_t seconds);
  // The machine after its status changed; only ONLINE machines take reservations and
  // drop-offs and open doors.
  Result<const Machine*> SetMachineStatus(std::string_view id, MachineStatus status);
  // The cell after blocking it, or after freeing it: unblocked, and emptied of a parcel
  // that no reservation of the sandbox holds.
  Result<Cell> SetCellBlocked(std::string_view machine_id, std::string_view cell_id,
                              bool blocked);

  // Brings the world to the present: runs every deadline due by now, in time order, and
  // records what they changed. Every operation above starts with it; readers that bypass
  // them (the console's lists) call it first.
  Result<> CatchUp();
  // The world time of the earliest deadline, if any waits.
  std::optional<int64_t> NextDeadline() const { return deadlines_.NextAt(); }
  // Every reservation of every platform, in creation order.
  const std::vector<const Reservation*>& AllReservations() const { return order_; }
  // At most `limit` reservations of every platform, created just before reservation `before`
  // (or the newest, when it is empty), in creation order; nullopt when `before` is unknown.
  std::optional<std::span<const Reservation* const>> ReservationsBefore(std::string_view before,
                                                                        size_t limit) const;
  // The tickets of machine `machine_id`, in creation order.
  std::span<const Maintenance* const> TicketsOf(std::string_view machine_id) const;

  // All machines, in generation order.
  const std::vector<Machine>& machines() const { return machines_; }
  // How many machines there are, of that status only when one is given.
  size_t MachineCount(std::optional<MachineStatus> status) const {
    return status ? machines_by_status_[static_cast<size_t>(*status)].size() : machines_.size();
  }
  // At most `limit` machines in generation order, after machine `after` (or from the first,
  // when it is empty), of that status only when one is given; nullopt when `after` is
  // unknown.
  std::optional<std::vector<const Machine*>> MachinesAfter(std::string_view after,
                                                           std::optional<MachineStatus> status,
                                                           size_t limit) const;
  // The machine `id`, or nullptr.
  const Machine* FindMachine(std::string_view id) const;
  // The cell `cell_id` of machine `machine_id`, or nullptr.
  const Cell* FindCell(std::string_view machine_id, std::string_view cell_id) const;

 private:
  class Operation;

  // Runs `step` (a callable taking Operation& and returning a Result) as one operation: the
  // world brought to the present first; afterwards, whether the step succeeded or not,
  // what it touched filed again and committed. A failed commit answers 503.
  template <class Step>
  auto Operate(Step&& step) -> decltype(step(std::declval<Operation&>()));

  Result<std::vector<SearchHit>> SearchNow(const SearchQuery& q) const;
  Result<Maintenance> OpenTicket(std::string_view platform, const MaintenanceRequest& req,
                                 int64_t now);
  Machine* FindMachineMutable(std::string_view id);
  Cell* FindCellMutable(std::string_view machine_id, std::string_view cell_id);
  Result<Reservation*> Owned(std::string_view platform, std::string_view id);
  // Runs every deadline due at `now`, earliest first, each at its own instant (but never
  // before the previous run's `now`), and returns how many changed something.
  int RunDeadlines(int64_t now);
  // Runs one deadline at `at`; whether it changed anything.
  bool RunDeadline(const Deadline& d, int64_t at);
  // Moves the clock forward to `at`, if it is not there yet.
  void MoveClockTo(int64_t at);
  void Release(Reservation& r);
  // PENDING -> EXPIRED at `at`: the cell is free again.
  void Expire(Reservation& r, int64_t at);
  // The step of `r` to status `to` at `now`, with its times, its cell and its event; the
  // state is checked by the caller.
  void StepTo(Reservation& r, ReservationStatus to, int64_t now);
  // What the keypad of `m` does with `code` at `now` (Keypad).
  Result<Reservation*> PressCode(const Machine& m, std::string_view code, int64_t now);
  std::string NewId(std::string_view prefix);
  // A six-digit code that no reservation holding a cell of machine `machine_id` has, nor
  // `other`.
  std::string NewCode(std::string_view machine_id, std::string_view other = {});
  // The caller's reservation still in progress for the same order and machine, if any; a 409
  // when that order is in progress on another machine, or when the request differs from the
  // one that made it.
  Result<const Reservation*> RepeatedCreate(std::string_view platform,
                                            const CreateReservationRequest& req) const;
  // A PENDING reservation of `cell` with fresh identifier and codes; not yet recorded.
  Reservation NewReservation(std::string_view platform, const CreateReservationRequest& req,
                             const Cell& cell, int64_t now);
  // Records `r` as the newest reservation.
  Reservation& Add(Reservation r);
  // Restarts the example reservation and replays its steps up to `to`.
  void Replay(Reservation& r, ReservationStatus to, int64_t now);
  // A 409 unless the machine of `r` is ONLINE: one out of service takes no parcel and opens
  // no door, so `action` (a drop-off, a door opening) cannot be done.
  Result<> InService(const Reservation& r, std::string_view action) const;
  Result<Reservation> Transition(std::string_view platform, std::string_view id,
                                 ReservationStatus from, ReservationStatus to,
                                 std::string_view action);
  void Adopt(WorldState state);
  // Gives every cell that a reservation took the occupancy that its last one leaves it in:
  // a store keeps a cell's blocking, not what its reservations do with it.
  void SettleCells();
  // Files every machine by id and by status afresh.
  void IndexMachines();
  // Files every reservation in the indexes and the deadline queue afresh.
  void Reindex();
  // Files a touched reservation again in the indexes and the deadline queue.
  void Sync(const Reservation& r);
  // Notes a changed record in the change set of the running operation.
  void Touch(const Reservation& r);
  void Touch(const Machine& m);
  void Touch(const Machine& m, const Cell& c);
  void TouchCell(std::string_view machine_id, const Cell& c);
  void Touch(const Maintenance& t);
  // Notes the event of a change of `r` made at `at`, when `r` has a webhook_url to send it to,
  // and returns the reservation's JSON that the event carries (empty without an event), so
  // that an answer showing the same reservation need not write it again.
  std::string Emit(EventType type, const Reservation& r, int64_t at);
  // Files what the change set touched and queues a copy of it, if there is a store, for its
  // commit; then empties it.
  void Finish();

  static uint64_t RandomSeed();

  WorldClock* clock_;
  Seeding seeding_;
  SplitMix64 rng_;
  std::vector<Machine> machines_;
  // Hashed: a create looks a machine and a reservation up several times.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  template <class V>
  using ById = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
  ById<size_t> machine_index_;
  std::array<std::set<size_t>, 3> machines_by_status_;  // positions, by MachineStatus
  MachineGrid grid_;
  ById<Reservation> reservations_;  // nodes stay in place: the indexes point into them
  std::vector<const Reservation*> order_;  // creation order
  ReservationIndex index_;
  DeadlineQueue deadlines_;
  std::deque<Maintenance> maintenances_;  // creation order; a deque keeps them in place
  ById<std::vector<const Maintenance*>> tickets_by_machine_;  // each in creation order
  std::set<std::string, std::less<>> maintenance_ids_;
  uint64_t next_seq_ = 1;
  int64_t latest_ = 0;  // the latest time Now() gave, or a saved record carries
  Store* store_ = nullptr;
  EventSink* sink_ = nullptr;
  ClockFollower* follower_ = nullptr;
  AutopilotSettings autopilot_;
  int64_t ran_through_ = 0;  // the `now` of the last run of the deadlines
  // Apart from rng_, and seeded afresh at every start: event ids must not move the identifiers
  // still to come, and must not repeat after a reset or a restart.
  SplitMix64 event_ids_{RandomSeed()};
  std::unique_ptr<Changes> changes_;  // of the running operation
};

}  // namespace quaylock::sandbox
