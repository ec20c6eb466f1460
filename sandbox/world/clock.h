#pragma once

// The world's one clock. It follows real time, or stands still at an instant until it is
// moved (--clock); moving it only goes forward. The world reads it for every operation and
// the webhook sender for its retry schedule, from any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace quaylock::sandbox {

// A clock as a data file keeps it and --clock sets it: standing at `at`, or running on from
// it with real time.
struct ClockSetting {
  int64_t at = 0;  // Unix seconds
  bool frozen = false;
};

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
  void Restore(const ClockSetting& s) { Restore(s.at, s.frozen); }

 private:
  Source real_;
  mutable std::mutex mutex_;
  bool frozen_ = false;
  int64_t frozen_at_ = 0;  // while frozen
  int64_t offset_ = 0;     // while following real time: how far ahead of it
};

// What falls due on the world's clock besides the world's own deadlines: the webhook
// sender's retries. When the clock is moved (World::AdvanceClock), the world runs its own
// deadlines and these in one time order, each at its own instant, with the clock standing
// at that instant meanwhile. Called with the world's lock held: it must not call the world.
class ClockFollower {
 public:
  virtual ~ClockFollower() = default;
  // The earliest world time at which something of it falls due, if anything waits.
  virtual std::optional<int64_t> NextDue() = 0;
  // Does everything of it due by `now` and returns, once it is done, how many things it did
  // (attempts made).
  virtual int RunDue(int64_t now) = 0;
};

}  // namespace quaylock::sandbox
