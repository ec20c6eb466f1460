#pragma once

// The world's one clock. It follows real time, or stands still at an instant until it is
// moved (--clock); moving it only goes forward. The world reads it for every operation and
// the webhook sender for its retry schedule, from any thread.

#include <cstdint>
#include <functional>
#include <mutex>

namespace quaylock::sandbox {

class WorldClock {
 public:
  using Source = std::function<int64_t()>;  // real time, Unix seconds

  // Follows `real`.
  explicit WorldClock(Source real);
  // Stands at `at` until moved; `real` is what it follows once it runs again.
  WorldClock(Source real, int64_t at);

  // The clock's time, Unix seconds.
  int64_t Now() const;
  bool frozen() const;
  // Moves the clock forward by `seconds` (> 0) and returns its new time; a frozen clock
  // stays frozen at the new instant.
  int64_t Advance(int64_t seconds);
  // As a data file kept it: frozen at `at`, or following real time `at - now` ahead of it.
  void Restore(int64_t at, bool frozen);

 private:
  Source real_;
  mutable std::mutex mutex_;
  bool frozen_ = false;
  int64_t frozen_at_ = 0;  // while frozen
  int64_t offset_ = 0;     // while following real time: how far ahead of it
};

}  // namespace quaylock::sandbox
