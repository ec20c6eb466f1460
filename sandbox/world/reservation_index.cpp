#include "sandbox/world/reservation_index.h"

namespace quaylock::sandbox {

void ReservationIndex::Sync(const Reservation& r) {
  const bool waiting =
      r.status == ReservationStatus::Pending || r.status == ReservationStatus::DroppedOff;
  // A picked-up reservation is ongoing until its grace period ends, when the world's
  // deadline gives its cell back.
  const bool ongoing = waiting || (r.status == ReservationStatus::PickedUp && !r.cell_released);

  // Filed in creation order (the world files each new one when its create finishes, and
  // every one in order when it files them afresh), so only a later position can be new.
  if (!r.example && (creations_.empty() || (r.seq > creations_.back().second &&
                                             r.created_at > creations_.back().first))) {
    creations_.emplace_back(r.created_at, r.seq);
  }

  BySeq* list = &examples_;
  if (!r.example) {
    auto it = ongoing_.find(r.platform);
    if (it == ongoing_.end() && ongoing) it = ongoing_.emplace(r.platform, BySeq{}).first;
    list = it != ongoing_.end() ? &it->second : nullptr;
  }
  if (list != nullptr) {
    if (ongoing) {
      (*list)[r.seq] = &r;
    } else {
      list->erase(r.seq);
    }
  }

  const std::tuple<std::string_view, std::string_view, uint64_t> key(r.platform,
                                                                      r.platform_order_id, r.seq);
  if (waiting) {
    in_progress_[key] = &r;
  } else {
    in_progress_.erase(key);
  }

  for (const std::string* code : {&r.dropoff_code, &r.pickup_code}) {
    auto [from, to] = codes_.equal_range(CodeSlot(r.machine_id, *code));
    auto mine = std::find_if(from, to, [&](const auto& e) { return e.second == &r; });
    if (ongoing && mine == to) {
      codes_.emplace(CodeSlot(r.machine_id, *code), &r);
    } else if (!ongoing && mine != to) {
      codes_.erase(mine);
    }
  }
}

uint64_t ReservationIndex::CodeSlot(std::string_view machine, std::string_view code) {
  const std::hash<std::string_view> h;
  return h(machine) * 0x9e3779b97f4a7c15ULL ^ h(code);
}

void ReservationIndex::Clear() {
  ongoing_.clear();
  examples_.clear();
  in_progress_.clear();
  codes_.clear();
  creations_.clear();
}

uint64_t ReservationIndex::LastCreatedBy(int64_t t) const {
  auto it = std::upper_bound(creations_.begin(), creations_.end(), t,
                             [](int64_t v, const std::pair<int64_t, uint64_t>& e) { return v < e.first; });
  // Every reservation before the first entry later than `t` was made at `t` or earlier.
  return it == creations_.end() ? UINT64_MAX : it->second - 1;
}

const Reservation* ReservationIndex::CodeHolder(std::string_view machine,
                                                std::string_view code) const {
  const Reservation* earliest = nullptr;
  auto [from, to] = codes_.equal_range(CodeSlot(machine, code));
  for (auto it = from; it != to; ++it) {
    const Reservation* r = it->second;
    if (r->machine_id == machine && (r->dropoff_code == code || r->pickup_code == code) &&
        (earliest == nullptr || r->seq < earliest->seq)) {
      earliest = r;
    }
  }
  return earliest;
}

const Reservation* ReservationIndex::InProgress(std::string_view platform,
                                                std::string_view order) const {
  auto it = in_progress_.lower_bound({platform, order, 0});
  if (it == in_progress_.end() || std::get<0>(it->first) != platform ||
      std::get<1>(it->first) != order) {
    return nullptr;
  }
  return it->second;
}

}  // namespace quaylock::sandbox
