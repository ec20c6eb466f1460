#include "sandbox/world/clock.h"

#include <algorithm>
#include <utility>

namespace quaylock::sandbox {

WorldClock::WorldClock(Source real) : real_(std::move(real)) {}

WorldClock::WorldClock(Source real, int64_t at)
    : real_(std::move(real)), frozen_(true), frozen_at_(at) {}

int64_t WorldClock::Now() const {
  std::lock_guard lock(mutex_);
  return frozen_ ? frozen_at_ : real_() + offset_;
}

bool WorldClock::frozen() const {
  std::lock_guard lock(mutex_);
  return frozen_;
}

int64_t WorldClock::Advance(int64_t seconds) {
  std::lock_guard lock(mutex_);
  if (frozen_) return frozen_at_ += seconds;
  offset_ += seconds;
  return real_() + offset_;
}

void WorldClock::Restore(int64_t at, bool frozen) {
  std::lock_guard lock(mutex_);
  frozen_ = frozen;
  frozen_at_ = at;
  // Never behind real time: a clock that followed it kept running while the sandbox was down.
  offset_ = frozen ? 0 : std::max<int64_t>(0, at - real_());
}

}  // namespace quaylock::sandbox
