#pragma once

// The one sender of webhooks: it takes the events the world published (at once without a
// data file, after their commit with one), signs each, posts it to its reservation's
// webhook_url when every address of the URL's host is allowed, and tries again on the retry
// schedule, which runs on the world's clock. Every attempt goes into the delivery log, and
// from there into the data file. Events of one reservation keep their order (each
// reservation's events go through one lane of the loop); connections to a receiver are kept
// alive while it allows.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "sandbox/log/delivery_log.h"
#include "sandbox/webhooks/networks.h"
#include "sandbox/world/clock.h"
#include "sandbox/world/events.h"

namespace httplib {
class Client;
}

namespace quaylock::sandbox {

struct WebhookTarget;

inline constexpr int kDefaultWebhookTimeout = 15;
inline constexpr int64_t kDefaultWebhookRetries[] = {5, 300, 1800, 7200, 18000, 36000, 36000};

struct WebhookOptions {
  std::string secret;         // the key's bytes (--webhook-secret); empty: a random one
  int timeout_seconds = kDefaultWebhookTimeout;  // an attempt's connection, request and answer
  std::vector<int64_t> retries{std::begin(kDefaultWebhookRetries),
                               std::end(kDefaultWebhookRetries)};  // seconds after each failure
  std::vector<IpNetwork> allow;  // besides loopback (--webhook-allow)
  double duplicate = 0;  // --webhook-chaos: share of deliveries sent twice
  double reorder = 0;    // share held back behind a later one
};

// "duplicate=R,reorder=R" into `options`; an unknown name or a rate outside 0..1 is an error.
base::Result<> ParseWebhookChaos(std::string_view text, WebhookOptions& options);
// "5,300,1800" into seconds, each at least 0; at most 50 of them.
base::Result<std::vector<int64_t>> ParseWebhookRetries(std::string_view text);

class WebhookSender final : public EventSink, public ClockFollower {
 public:
  using Clock = std::function<int64_t()>;  // the world's time, Unix seconds

  // `keeper` (nullptr without a data file) keeps every change of a delivery; `seed` draws the
  // chaos.
  WebhookSender(WebhookOptions options, uint64_t seed, Clock world_now, DeliveryKeeper* keeper);
  // Stops after the attempts under way; what is pending stays pending (in the file too).
  ~WebhookSender() override;
  WebhookSender(const WebhookSender&) = delete;
  WebhookSender& operator=(const WebhookSender&) = delete;

  // New events, in the order made: each becomes a pending delivery, sent as soon as its lane
  // is free. Called with the world's lock held, so it only hands them to the sender's own
  // thread, which files them in the log and the lanes.
  void Publish(std::vector<Event> events) override;
  // The deliveries a data file kept, oldest first; pending ones are sent (again) when due.
  void Resume(std::vector<Delivery> kept);
  // Sends delivery `id` again under its id, with a fresh retry schedule; false when the log
  // has no such delivery.
  bool Redeliver(std::string_view id);
  // Forgets every delivery, pending ones included, in the file too.
  void Clear();
  // The retries on the world's clock: when it is moved (POST /_sandbox/clock), the world
  // asks for the next one due and has those due by each instant made, in its time order.
  std::optional<int64_t> NextDue() override;
  int RunDue(int64_t now) override;

  // The delivery log, with every event published so far in it.
  DeliveryLog& log() {
    TakeInbox();
    return log_;
  }
  // The secret in its "whsec_<base64>" form.
  const std::string& secret_text() const { return secret_text_; }
  // Whether the secret was made at start (no --webhook-secret).
  bool secret_generated() const { return secret_generated_; }

 private:
  struct Lane;
  // Files what Publish handed over in the log and the lanes, in order.
  void TakeInbox();
  void Schedule(const Delivery& d);
  void ScheduleAll(const std::vector<const Delivery*>& ds);
  void Run(Lane& lane);
  // One delivery's attempt (twice, when chaos duplicates it); records it and schedules the
  // next one or ends the delivery.
  void Attempt(Lane& lane, const std::string& id, uint64_t round);
  // The lane's kept connection for `key`, made when there is none.
  httplib::Client* Connection(Lane& lane, const std::string& key, const WebhookTarget& target,
                              const std::string& address);
  void DropConnection(Lane& lane, const std::string& key);

  WebhookOptions options_;
  std::vector<IpNetwork> allowed_;
  std::string secret_text_;
  bool secret_generated_ = false;
  Clock world_now_;
  DeliveryKeeper* keeper_;
  DeliveryLog log_;
  std::vector<std::unique_ptr<Lane>> lanes_;

  std::mutex inbox_mu_;
  std::condition_variable inbox_cv_;
  std::vector<Event> inbox_;  // published, not yet filed
  bool stopping_ = false;
  bool filer_idle_ = true;    // asleep until Publish wakes it (not napping after a batch)
  std::mutex filing_mu_;      // one filer at a time, so the log takes events in their order
  std::thread filer_;         // started with the first event
};

}  // namespace quaylock::sandbox
