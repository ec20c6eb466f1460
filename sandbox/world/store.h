#pragma once

// Where the world's changes go as they are made. Without a store the world lives in memory
// only and records nothing; with one (--data FILE) every request that changes it ends in one
// Commit, made before the answer is written, so an answer a client received is never lost.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "sandbox/log/request_log.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

// What one operation changed: the records touched (a record may be listed twice), tickets
// included, and the generator's position, which fixes the identifiers still to come.
struct Changes {
  struct CellRef {
    const Machine* machine;
    const Cell* cell;
  };
  std::vector<const Reservation*> reservations;
  std::vector<CellRef> cells;
  std::vector<const Machine*> machines;
  std::vector<const Maintenance*> maintenances;
  uint64_t rng_state = 0;
  uint64_t next_seq = 0;

  bool empty() const {
    return reservations.empty() && cells.empty() && machines.empty() && maintenances.empty();
  }
  void clear() {
    reservations.clear();
    cells.clear();
    machines.clear();
    maintenances.clear();
  }
};

class Store {
 public:
  virtual ~Store() = default;
  // Records `changes` all together or not at all.
  virtual Result<> Commit(const Changes& changes) = 0;
  // The world as last committed, for a world whose commit failed to return to.
  virtual Result<WorldState> Load() = 0;
  // Keeps one entry of the request log; written a little later, in batches.
  virtual void LogRequest(const LoggedRequest& r) = 0;
  // Forgets the kept request log.
  virtual void ClearRequests() = 0;
  // Replaces every record with those of `world` (a freshly seeded one), all together or not
  // at all; the platforms' key digests and the request log are left alone.
  virtual Result<> Reset(const WorldState& world) = 0;
};

}  // namespace quaylock::sandbox
