#include "sandbox/log/request_log.h"

#include <utility>

#include "base/mask.h"
#include "sandbox/log/request_query.h"

namespace quaylock::sandbox {

void RequestLog::Add(LoggedRequest r) {
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (r.api_key == keys_[i]) r.platform = static_cast<int>(i);
  }
  if (!r.api_key.empty()) r.api_key = base::maskString(r.api_key);
  if (r.body.size() > kKeepBody) r.body.resize(kKeepBody);
  if (r.answer_body.size() > kKeepBody) r.answer_body.resize(kKeepBody);
  std::lock_guard<std::mutex> lock(mu_);
  r.seq = next_++;
  entries_.push_back(std::move(r));
  if (entries_.size() > kKeep) entries_.pop_front();
}

std::vector<LoggedRequest> RequestLog::Select(const RequestQuery& q) const {
  // A real key stands for its platform; anything else is compared with the masked keys.
  std::optional<int> platform;
  if (q.key) {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (*q.key == keys_[i]) platform = static_cast<int>(i);
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<LoggedRequest> out;
  for (auto it = entries_.rbegin(); it != entries_.rend() && out.size() < q.limit; ++it) {
    if (it->seq <= q.after) break;
    if (Matches(q, *it, platform)) out.push_back(*it);
  }
  return out;
}

void RequestLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

}  // namespace quaylock::sandbox
