#pragma once

// The world's deadlines in time order: what falls due by itself as time passes. The world
// runs what is due before each operation (World::CatchUp), earliest first, so nothing is
// ever found by looking over every reservation.

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace quaylock::sandbox {

// What falls due, in this order when several fall due in the same second. A new kind is
// one more value here and one more case in World::RunDeadline.
enum class DeadlineKind {
  Visit,           // the autopilot's courier or customer comes to the machine's keypad
  DropoffExpiry,   // a PENDING reservation's drop-off never came: it expires
  PickupGraceEnd,  // a picked-up reservation's cell is given back
};
inline constexpr size_t kDeadlineKinds = 3;
static_assert(static_cast<size_t>(DeadlineKind::PickupGraceEnd) + 1 == kDeadlineKinds,
              "one slot per kind: PickupGraceEnd is the last");

struct Deadline {
  int64_t at = 0;  // Unix seconds
  DeadlineKind kind = DeadlineKind::Visit;
  // The record it is about: a reservation's id, a view of the reservation's own string, which
  // stays in place as long as the queue holds it (the world clears the queue whenever it
  // files its reservations afresh).
  std::string_view subject;
};

class DeadlineQueue {
 public:
  // The deadlines of `subject`, one per kind (indexed by DeadlineKind): each replaces the one
  // of its kind it had, and an empty one drops it. `subject` must stay where it is while the
  // queue holds a deadline of it.
  using Times = std::array<std::optional<int64_t>, kDeadlineKinds>;
  void Set(std::string_view subject, const Times& at);
  // Takes the earliest deadline due at `now` (at <= now) out of the queue, if there is one.
  std::optional<Deadline> PopDue(int64_t now);
  // The time of the earliest deadline, if there is one.
  std::optional<int64_t> NextAt() const;
  void Clear();
  size_t size() const { return queue_.size(); }

 private:
  static constexpr int64_t kNone = INT64_MIN;

  // Views of the subjects' own strings: a create files its deadlines without copying its id.
  std::set<std::tuple<int64_t, DeadlineKind, std::string_view>> queue_;
  // Each subject's deadlines by kind (kNone where it has none), hashed: every operation sets
  // all the kinds of each reservation it touched, most of them to none.
  std::unordered_map<std::string_view, std::array<int64_t, kDeadlineKinds>> at_;
};

}  // namespace quaylock::sandbox
