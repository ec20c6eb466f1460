#include "sandbox/console.h"

#include <utility>

#include "base/mask.h"

namespace quaylock::sandbox {

void RequestLog::Add(LoggedRequest r) {
  if (!r.api_key.empty()) r.api_key = base::maskString(r.api_key);
  std::lock_guard<std::mutex> lock(mu_);
  r.seq = next_++;
  entries_.push_back(std::move(r));
  if (entries_.size() > kKeep) entries_.pop_front();
}

std::vector<LoggedRequest> RequestLog::After(uint64_t seq, size_t max) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<LoggedRequest> out;
  // Numbers are consecutive, so the first one wanted is found by arithmetic.
  size_t i = 0;
  if (!entries_.empty() && seq >= entries_.front().seq) {
    i = static_cast<size_t>(seq - entries_.front().seq + 1);
  }
  for (; i < entries_.size() && out.size() < max; ++i) out.push_back(entries_[i]);
  return out;
}

}  // namespace quaylock::sandbox
