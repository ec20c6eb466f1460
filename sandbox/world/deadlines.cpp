#include "sandbox/world/deadlines.h"

#include <algorithm>

namespace quaylock::sandbox {

void DeadlineQueue::Set(std::string_view subject, const Times& at) {
  auto it = at_.find(subject);
  if (it == at_.end()) {
    if (std::none_of(at.begin(), at.end(), [](const std::optional<int64_t>& t) { return t.has_value(); })) {
      return;
    }
    std::array<int64_t, kDeadlineKinds> none;
    none.fill(kNone);
    it = at_.emplace(subject, none).first;
  }
  bool any = false;
  for (size_t k = 0; k < kDeadlineKinds; ++k) {
    const DeadlineKind kind = static_cast<DeadlineKind>(k);
    int64_t& held = it->second[k];
    const int64_t wanted = at[k].value_or(kNone);
    any |= wanted != kNone;
    if (wanted == held) continue;
    if (held != kNone) {
      queue_.erase(std::tuple<int64_t, DeadlineKind, std::string_view>(held, kind, subject));
    }
    if (wanted != kNone) queue_.emplace(wanted, kind, it->first);
    held = wanted;
  }
  if (!any) at_.erase(it);
}

std::optional<Deadline> DeadlineQueue::PopDue(int64_t now) {
  if (queue_.empty() || std::get<0>(*queue_.begin()) > now) return std::nullopt;
  const auto [at, kind, subject] = *queue_.begin();
  queue_.erase(queue_.begin());
  auto it = at_.find(subject);
  it->second[static_cast<size_t>(kind)] = kNone;
  if (std::all_of(it->second.begin(), it->second.end(), [](int64_t t) { return t == kNone; })) {
    at_.erase(it);
  }
  return Deadline{at, kind, subject};
}

std::optional<int64_t> DeadlineQueue::NextAt() const {
  if (queue_.empty()) return std::nullopt;
  return std::get<0>(*queue_.begin());
}

void DeadlineQueue::Clear() {
  queue_.clear();
  at_.clear();
}

}  // namespace quaylock::sandbox
