#include "sandbox/log/delivery_log.h"

#include <array>

#include "base/number.h"
#include "base/rfc3339.h"

namespace quaylock::sandbox {
namespace {

constexpr std::array<std::string_view, 4> kStateNames = {"pending", "delivered", "failed",
                                                         "blocked"};

void WriteAttempt(json::Writer& w, const DeliveryAttempt& a) {
  w.BeginObject().Key("at").String(base::Rfc3339Millis(a.at_ms));
  if (a.status_code != 0) w.Key("status_code").Int(a.status_code);
  if (!a.error.empty()) w.Key("error").String(a.error);
  w.Key("duration_ms").Float(a.duration_ms).Key("answer").String(a.answer).EndObject();
}

}  // namespace

std::string_view Name(DeliveryState s) { return kStateNames[static_cast<size_t>(s)]; }

std::optional<DeliveryState> ParseDeliveryState(std::string_view name) {
  for (size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i] == name) return static_cast<DeliveryState>(i);
  }
  return std::nullopt;
}

bool Matches(const DeliveryQuery& q, const Delivery& d) {
  return d.seq > q.after && (!q.reservation_id || *q.reservation_id == d.reservation_id) &&
         (!q.type || *q.type == d.type) && (!q.state || *q.state == d.state) &&
         (!q.id || *q.id == d.id);
}

uint64_t DeliveryLog::Add(Delivery d) {
  std::vector<Delivery> one{std::move(d)};
  AddAll(one);
  return one.front().seq;
}

void DeliveryLog::AddAll(std::vector<Delivery>& ds) {
  std::lock_guard<std::mutex> lock(mu_);
  for (Delivery& d : ds) {
    if (by_id_.contains(d.id)) {
      d.seq = 0;
      continue;
    }
    d.seq = next_++;
    if (d.state != DeliveryState::Pending) finished_.insert(d.seq);
    by_id_.emplace(d.id, d.seq);
    entries_.emplace(d.seq, d);
  }
  Trim();
  changed_.notify_all();
}

void DeliveryLog::Trim() {
  // The oldest finished ones go; pending ones stay whatever their age, since the sender
  // still works on them. Found by their own index: a receiver that is down for long leaves
  // many pending ones at the front.
  while (finished_.size() > kKeep) {
    auto it = entries_.find(*finished_.begin());
    by_id_.erase(it->second.id);
    entries_.erase(it);
    finished_.erase(finished_.begin());
  }
}

bool DeliveryLog::Update(std::string_view id, const std::function<void(Delivery&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  auto at = by_id_.find(std::string(id));
  if (at == by_id_.end()) return false;
  Delivery& d = entries_.at(at->second);
  const bool was_pending = d.state == DeliveryState::Pending;
  change(d);
  const bool is_pending = d.state == DeliveryState::Pending;
  if (was_pending && !is_pending) {
    finished_.insert(d.seq);
    Trim();
  } else if (!was_pending && is_pending) {
    finished_.erase(d.seq);
  }
  changed_.notify_all();
  return true;
}

std::optional<Delivery> DeliveryLog::Find(std::string_view id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto at = by_id_.find(std::string(id));
  if (at == by_id_.end()) return std::nullopt;
  return entries_.at(at->second);
}

std::vector<Delivery> DeliveryLog::SelectLocked(const DeliveryQuery& q) const {
  std::vector<Delivery> out;
  if (q.id) {
    auto at = by_id_.find(*q.id);
    if (at != by_id_.end() && Matches(q, entries_.at(at->second))) {
      out.push_back(entries_.at(at->second));
    }
    return out;
  }
  for (auto it = entries_.rbegin(); it != entries_.rend() && out.size() < q.limit; ++it) {
    if (it->first <= q.after) break;
    if (Matches(q, it->second)) out.push_back(it->second);
  }
  return out;
}

std::vector<Delivery> DeliveryLog::Select(const DeliveryQuery& q) const {
  std::lock_guard<std::mutex> lock(mu_);
  return SelectLocked(q);
}

std::vector<Delivery> DeliveryLog::Wait(const DeliveryQuery& q,
                                        std::chrono::steady_clock::time_point until) const {
  std::unique_lock<std::mutex> lock(mu_);
  std::vector<Delivery> out = SelectLocked(q);
  while (out.empty() && changed_.wait_until(lock, until) != std::cv_status::timeout) {
    out = SelectLocked(q);
  }
  if (out.empty()) out = SelectLocked(q);
  return out;
}

void DeliveryLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
  by_id_.clear();
  finished_.clear();
  changed_.notify_all();
}

size_t DeliveryLog::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

void WriteDelivery(json::Writer& w, const Delivery& d) {
  w.BeginObject()
      .Key("id").String(d.id)
      .Key("seq").Int(static_cast<int64_t>(d.seq))
      .Key("type").String(d.type)
      .Key("reservation_id").String(d.reservation_id)
      .Key("url").String(d.url)
      .Key("state").String(Name(d.state))
      .Key("event_at").Int(d.event_at);
  if (d.state == DeliveryState::Pending) w.Key("next_at").Int(d.next_at);
  w.Key("attempts").BeginArray();
  for (const DeliveryAttempt& a : d.attempts) WriteAttempt(w, a);
  w.EndArray().EndObject();
}

std::string AttemptsJson(const std::vector<DeliveryAttempt>& attempts) {
  json::Writer w;
  w.BeginArray();
  for (const DeliveryAttempt& a : attempts) WriteAttempt(w, a);
  w.EndArray();
  return std::move(w).Finish().value_or("[]");
}

base::Result<std::vector<DeliveryAttempt>> ParseAttempts(std::string_view text) {
  const json::Value v = QL_TRY(json::Parse(text));
  if (v.kind != json::Kind::Array) return base::Fail("the attempts are not a JSON array");
  std::vector<DeliveryAttempt> out;
  for (const json::Value& item : v.items) {
    DeliveryAttempt a;
    auto number = [&](std::string_view key) -> std::optional<double> {
      const json::Value* m = item.Find(key);
      if (m == nullptr || m->kind != json::Kind::Number) return std::nullopt;
      return base::ParseNumber<double>(m->text);
    };
    auto text_of = [&](std::string_view key) {
      const json::Value* m = item.Find(key);
      return m != nullptr && m->kind == json::Kind::String ? m->text : std::string();
    };
    a.at_ms = base::ParseRfc3339Millis(text_of("at")).value_or(0);
    a.status_code = static_cast<int>(number("status_code").value_or(0));
    a.duration_ms = number("duration_ms").value_or(0);
    a.error = text_of("error");
    a.answer = text_of("answer");
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace quaylock::sandbox
