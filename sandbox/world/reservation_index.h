#pragma once

// The reservations by the ways the operations reach them, so that none looks over all of
// them: each platform's ongoing reservations in creation order (listing and paging) and
// each platform's orders still in progress (a repeated create), and each machine's codes in
// use (its keypad, and new codes that must differ from them). The world files a
// reservation again after every operation that touched it (World::Sync).

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sandbox/world/records.h"

namespace quaylock::sandbox {

class ReservationIndex {
 public:
  // Files `r` as it stands now: among the ongoing ones of its platform (the examples apart:
  // every platform sees them) and among its platform's orders in progress, or out of either.
  // Points to `r`, which must stay where it is until it is filed again or the index cleared.
  void Sync(const Reservation& r);
  void Clear();
  // The position before which every reservation but the examples was created at `t` or
  // earlier.
  uint64_t LastCreatedBy(int64_t t) const;

  // The earliest reservation of `platform` for `order` still waiting for drop-off or pick-up
  // (PENDING or DROPPED_OFF), or nullptr.
  const Reservation* InProgress(std::string_view platform, std::string_view order) const;
  // The earliest reservation on machine `machine` that still holds its cell (PENDING,
  // DROPPED_OFF, or PICKED_UP inside its grace period) whose drop-off or pick-up code is
  // `code`, or nullptr.
  const Reservation* CodeHolder(std::string_view machine, std::string_view code) const;

  // Calls `take` with each ongoing reservation that `platform` sees (its own and the
  // examples) created after position `after`, in creation order, while it returns true.
  // With `created_after`, the platform's own start at the first one created later than it
  // (the examples are replayed with a new time, so they are all offered): `take` still
  // decides, which keeps a file written under a clock set back exact.
  template <class F>
  void Ongoing(std::string_view platform, uint64_t after, std::optional<int64_t> created_after,
               F take) const {
    static const BySeq kNone;
    auto mine_it = ongoing_.find(platform);
    const BySeq& mine = mine_it != ongoing_.end() ? mine_it->second : kNone;
    const uint64_t mine_after = created_after ? std::max(after, LastCreatedBy(*created_after)) : after;
    auto a = mine.upper_bound(mine_after), b = examples_.upper_bound(after);
    while (a != mine.end() || b != examples_.end()) {
      const bool from_mine = b == examples_.end() || (a != mine.end() && a->first < b->first);
      const Reservation* r = from_mine ? (a++)->second : (b++)->second;
      if (!take(*r)) return;
    }
  }

 private:
  using BySeq = std::map<uint64_t, const Reservation*>;
  std::map<std::string, BySeq, std::less<>> ongoing_;  // by platform
  BySeq examples_;
  // (time, position) where the latest creation time so far grows, the examples apart: a seek
  // by creation time, one entry per second that saw a reservation made.
  std::vector<std::pair<int64_t, uint64_t>> creations_;
  // (platform, order id, position): views into the reservation's own strings.
  std::map<std::tuple<std::string_view, std::string_view, uint64_t>, const Reservation*>
      in_progress_;
  // Both codes of every reservation holding a cell, by a hash of (machine, code): each create
  // looks up two codes and files two, so the lookup must not grow with the world.
  static uint64_t CodeSlot(std::string_view machine, std::string_view code);
  std::unordered_multimap<uint64_t, const Reservation*> codes_;
};

}  // namespace quaylock::sandbox
