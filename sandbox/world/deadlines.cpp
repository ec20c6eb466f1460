#include "sandbox/world/deadlines.h"

namespace quaylock::sandbox {

void DeadlineQueue::Set(DeadlineKind kind, std::string_view subject, std::optional<int64_t> at) {
  auto it = at_.find(std::tuple<DeadlineKind, std::string_view>(kind, subject));
  if (it != at_.end()) {
    if (at && *at == it->second) return;
    queue_.erase(queue_.find(std::tuple<int64_t, DeadlineKind, std::string_view>(it->second, kind, subject)));
    if (!at) {
      at_.erase(it);
      return;
    }
    it->second = *at;
  } else if (!at) {
    return;
  } else {
    at_.emplace(std::tuple<DeadlineKind, std::string>(kind, subject), *at);
  }
  queue_.emplace(*at, kind, std::string(subject));
}

std::optional<Deadline> DeadlineQueue::PopDue(int64_t now) {
  if (queue_.empty() || std::get<0>(*queue_.begin()) > now) return std::nullopt;
  auto node = queue_.extract(queue_.begin());
  auto& [at, kind, subject] = node.value();
  at_.erase(at_.find(std::tuple<DeadlineKind, std::string_view>(kind, subject)));
  return Deadline{at, kind, std::move(subject)};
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
