#pragma once

// The delivery log: one entry per event sent to a platform's webhook_url, with every attempt
// made for it, as GET /_sandbox/webhooks shows it and the data file keeps it. The sender
// owns the entries' states; readers get copies.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "json/json.h"

namespace quaylock::sandbox {

enum class DeliveryState {
  Pending,    // an attempt is due, now or at next_at
  Delivered,  // a receiver answered 2xx
  Failed,     // the last attempt failed, or a receiver answered 410
  Blocked,    // the URL's host is outside the allowed addresses: nothing was sent
};

std::string_view Name(DeliveryState s);
std::optional<DeliveryState> ParseDeliveryState(std::string_view name);

struct DeliveryAttempt {
  int64_t at_ms = 0;        // real time, Unix milliseconds, when it began
  int status_code = 0;      // the receiver's answer; 0 when there was none
  std::string error;        // why there was no answer (or why it was not sent)
  double duration_ms = 0;
  std::string answer;       // the answer's first bytes, at most DeliveryLog::kKeepAnswer
};

struct Delivery {
  uint64_t seq = 0;  // 1, 2, ... in the order the log took them
  std::string id;    // the event's id, the webhook-id header
  std::string type;  // "reservation.created", ...
  std::string reservation_id;
  std::string url;
  std::string payload;     // the body sent, the same on every attempt
  int64_t event_at = 0;    // the world's time of the change, Unix seconds
  DeliveryState state = DeliveryState::Pending;
  int64_t next_at = 0;     // while pending: the world's time the next attempt is due
  int retries_used = 0;    // how many of the schedule's retries were spent (redeliver resets it)
  uint64_t outbox_row = 0;  // its row in the data file, which its changes rewrite; 0 in memory
  uint64_t round = 0;      // bumped whenever it is scheduled afresh: older queue entries are void
  std::vector<DeliveryAttempt> attempts;
};

// What a reader asks for: GET /_sandbox/webhooks?reservation_id=...&state=delivered.
struct DeliveryQuery {
  std::optional<std::string> reservation_id;
  std::optional<std::string> type;
  std::optional<DeliveryState> state;
  std::optional<std::string> id;
  uint64_t after = 0;  // only deliveries numbered after this
  size_t limit = 100;
};

bool Matches(const DeliveryQuery& q, const Delivery& d);

// Where the log's changes are kept beyond the process (the data file); the store implements it.
class DeliveryKeeper {
 public:
  virtual ~DeliveryKeeper() = default;
  // Keeps `d` as it now is; written a little later, in batches.
  virtual void KeepDelivery(const Delivery& d) = 0;
  // Forgets every kept delivery.
  virtual void ClearDeliveries() = 0;
};

// The deliveries, oldest first; bounded, but a pending one is never dropped.
class DeliveryLog {
 public:
  static constexpr size_t kKeep = 5000;
  static constexpr size_t kKeepAnswer = 1024;
  static constexpr size_t kMaxLimit = 1000;

  // Takes `d`, numbering it; returns its number. An id the log holds already is left as it is
  // (0 returned): an event read back from the file and published again is one delivery.
  uint64_t Add(Delivery d);
  // Takes each of `ds` as Add does, under one lock, and gives each its number (0: not taken).
  void AddAll(std::vector<Delivery>& ds);
  // Calls `change` on the delivery `id` under the log's lock; false when the log has none
  // (it was cleared). Readers waiting for a match are woken.
  bool Update(std::string_view id, const std::function<void(Delivery&)>& change);
  std::optional<Delivery> Find(std::string_view id) const;
  // The deliveries that `q` selects, newest first.
  std::vector<Delivery> Select(const DeliveryQuery& q) const;
  // The same, once at least one matches or `until` has come.
  std::vector<Delivery> Wait(const DeliveryQuery& q,
                             std::chrono::steady_clock::time_point until) const;
  // Forgets every delivery; numbering goes on.
  void Clear();
  size_t size() const;

 private:
  std::vector<Delivery> SelectLocked(const DeliveryQuery& q) const;
  void Trim();

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<uint64_t, Delivery> entries_;
  std::unordered_map<std::string, uint64_t> by_id_;
  std::set<uint64_t> finished_;  // the numbers of those no longer pending, oldest first
  uint64_t next_ = 1;
};

// The delivery as GET /_sandbox/webhooks shows it.
void WriteDelivery(json::Writer& w, const Delivery& d);
// The attempts as a JSON array, the form the data file keeps them in, and back.
std::string AttemptsJson(const std::vector<DeliveryAttempt>& attempts);
base::Result<std::vector<DeliveryAttempt>> ParseAttempts(std::string_view text);

}  // namespace quaylock::sandbox
