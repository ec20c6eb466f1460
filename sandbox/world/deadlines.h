#pragma once

// The world's deadlines in time order: what falls due by itself as time passes. The world
// runs what is due before each operation (World::CatchUp), earliest first, so nothing is
// ever found by looking over every reservation.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace quaylock::sandbox {

// What falls due, in this order when several fall due in the same second. A new kind is
// one more value here and one more case in World::RunDeadline.
enum class DeadlineKind {
  Visit,           // the autopilot's courier or customer comes to the machine's keypad
  DropoffExpiry,   // a PENDING reservation's drop-off never came: it expires
  PickupGraceEnd,  // a picked-up reservation's cell is given back
};

struct Deadline {
  int64_t at = 0;  // Unix seconds
  DeadlineKind kind = DeadlineKind::Visit;
  std::string subject;  // the record it is about: a reservation id
};

class DeadlineQueue {
 public:
  // Sets the deadline of `kind` for `subject` to `at`, replacing the one it had, or drops it
  // when `at` is empty.
  void Set(DeadlineKind kind, std::string_view subject, std::optional<int64_t> at);
  // Takes the earliest deadline due at `now` (at <= now) out of the queue, if there is one.
  std::optional<Deadline> PopDue(int64_t now);
  // The time of the earliest deadline, if there is one.
  std::optional<int64_t> NextAt() const;
  void Clear();
  size_t size() const { return queue_.size(); }

 private:
  std::set<std::tuple<int64_t, DeadlineKind, std::string>, std::less<>> queue_;
  std::map<std::tuple<DeadlineKind, std::string>, int64_t, std::less<>> at_;
};

}  // namespace quaylock::sandbox
