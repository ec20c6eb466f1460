#pragma once

// Where the world's changes go as they are made. Without a store the world lives in memory
// only and records nothing; with one (--data FILE) every operation that changes it queues its
// change set, and its request waits for the commit that holds it before the answer is
// written, so an answer a client received is never lost. Concurrent requests' change sets
// share one commit.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "sandbox/log/request_log.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

// What one operation changed: the records touched (a record may be listed twice), tickets
// included, and the generator's position, which fixes the identifiers still to come. Cells
// only when their blocking changed: their occupancy follows from the reservations
// (World::SettleCells).
struct Changes {
  struct CellRef {
    const Machine* machine;
    const Cell* cell;
  };
  std::vector<const Reservation*> reservations;
  std::vector<CellRef> cells;
  std::vector<const Machine*> machines;
  std::vector<const Maintenance*> maintenances;
  std::vector<Event> events;  // what the changes tell the platforms, in the order made
  bool clock_moved = false;   // by POST /_sandbox/clock: kept even when nothing fell due
  uint64_t rng_state = 0;
  uint64_t next_seq = 0;

  bool empty() const {
    return reservations.empty() && cells.empty() && machines.empty() && maintenances.empty() &&
           events.empty() && !clock_moved;
  }
  void clear() {
    reservations.clear();
    cells.clear();
    machines.clear();
    maintenances.clear();
    events.clear();
    clock_moved = false;
  }
};

// The same, copied out of the world: it waits for its commit while the world moves on.
struct ChangeSet {
  struct CellRow {
    std::string machine_id;
    Cell cell;
  };
  std::vector<Reservation> reservations;
  std::vector<CellRow> cells;
  std::vector<Machine> machines;
  std::vector<Maintenance> maintenances;
  std::vector<Event> events;  // committed with the records, then published (EventSink)
  uint64_t rng_state = 0;
  uint64_t next_seq = 0;
  ClockSetting clock;  // the world's clock when the set was made: a restart goes on from it
};

class Store {
 public:
  virtual ~Store() = default;
  // Queues `changes` for the next commit, which records them all together or not at all, and
  // returns their ticket: tickets count up from 1. Called with the world's lock held.
  virtual uint64_t Queue(ChangeSet changes) = 0;
  // The ticket of the last change set queued: what a request that is done waits for. 0
  // before the first, and when none was queued since the world returned to the file.
  virtual uint64_t LastTicket() = 0;
  // Returns once the change set of `ticket`, and every one before it, is committed: at once
  // when it already is, else after the commit of everything queued, which the first waiter
  // makes for all. Fails when its commit failed, or an earlier one: a change set queued
  // after a failed one was made on top of it.
  virtual Result<> WaitCommitted(uint64_t ticket) = 0;
  // True after a failed commit, until Recovered: the world must return to Load().
  virtual bool Failed() = 0;
  // Fails every change set queued so far (they were made on a world that is gone); called
  // with the world's lock held, once the world holds what Load() gave.
  virtual void Recovered() = 0;
  // The world as last committed, for a world whose commit failed to return to.
  virtual Result<WorldState> Load() = 0;
  // Keeps one entry of the request log; written a little later, in batches.
  virtual void LogRequest(const LoggedRequest& r) = 0;
  // Forgets the kept request log.
  virtual void ClearRequests() = 0;
  // Replaces every record with those of `world` (a freshly seeded one), all together or not
  // at all, after committing what is queued; the platforms' key digests and the request log
  // are left alone.
  virtual Result<> Reset(const WorldState& world) = 0;
};

}  // namespace quaylock::sandbox
