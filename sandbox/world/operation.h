#pragma once

// Inside the world only: the guard every operation runs in (World::Operate). The world's
// rule files include it; nothing outside sandbox/world/ does.

#include <utility>

#include "sandbox/world/world.h"

namespace quaylock::sandbox {

// One operation from start to finish: made when it starts, after the world was brought to
// the present, and holding the time the operation acts at. What it changes goes into the
// world's change set through World::Touch; World::Finish takes it from there.
class World::Operation {
 public:
  explicit Operation(World& world) : now_(world.Now()) { world.RunDeadlines(now_); }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // The time the operation acts at: every change it makes carries it.
  int64_t now() const { return now_; }

 private:
  int64_t now_;
};

template <class Step>
auto World::Operate(Step&& step) -> decltype(step(std::declval<Operation&>())) {
  Operation op(*this);
  auto result = step(op);
  // Also after a refused step: the deadlines run first, and the example's replayed steps,
  // are changes all the same.
  Finish();
  return result;
}

// A 400 naming `name` when `v` is negative.
Result<> CheckNotNegative(std::string_view name, double v);

}  // namespace quaylock::sandbox
