#include "sandbox/webhooks/sender.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include "base/number.h"
#include "platform/platform.h"
#include "sandbox/webhooks/signing.h"
#include "sandbox/webhooks/target.h"
#include "sandbox/world/prng.h"

namespace quaylock::sandbox {
namespace {

// Lanes of the loop: a receiver that answers slowly holds up only the reservations of its
// lane, and a local receiver gets several connections, enough to keep up with creates.
constexpr size_t kLanes = 4;
// A lane waiting for a retry looks at the world's clock at least this often, so a clock that
// runs again, or runs ahead, is noticed without a wake.
constexpr auto kLookAgain = std::chrono::seconds(1);
// A kept-alive connection that fails sooner than this without an answer was closed by the
// receiver while idle: a time-out takes longer.
constexpr auto kStaleFailure = std::chrono::milliseconds(500);
// How long the filer waits for more events after filing some, before it sleeps until woken.
constexpr auto kFilerNap = std::chrono::milliseconds(1);
// Connections kept per lane, to as many receivers; beyond it the oldest is dropped.
constexpr size_t kKeptConnections = 16;

int64_t RealMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Retry-After in seconds (a delay; a date is not honoured), if the answer carries one.
std::optional<int64_t> RetryAfter(const httplib::Response& res) {
  if (res.status != 429 && res.status != 503) return std::nullopt;
  if (!res.has_header("Retry-After")) return std::nullopt;
  return base::ParseNumber<int64_t>(res.get_header_value("Retry-After"));
}

// Why an attempt had no answer, in the delivery log's words.
std::string Why(httplib::Error e) {
  switch (e) {
    case httplib::Error::Connection: return "cannot connect (refused or unreachable)";
    case httplib::Error::ConnectionTimeout: return "connecting timed out";
    case httplib::Error::Read: return "no answer in time, or the connection closed";
    case httplib::Error::Write: return "sending failed, or timed out";
    case httplib::Error::SSLConnection: return "the TLS handshake failed";
    case httplib::Error::SSLLoadingCerts: return "the certificate authorities could not be read";
    case httplib::Error::SSLServerVerification: return "the receiver's certificate was not trusted";
    default: return httplib::to_string(e);
  }
}

// Where certificate authorities come from: SSL_CERT_FILE when set, else the system's store.
std::string CaFile() {
  const char* file = platform::Getenv("SSL_CERT_FILE");
  return file != nullptr && *file != '\0' ? file : "/etc/ssl/certs/ca-certificates.crt";
}

}  // namespace

base::Result<> ParseWebhookChaos(std::string_view text, WebhookOptions& options) {
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? "" : text.substr(comma + 1);
    const size_t eq = part.find('=');
    const std::string_view name = part.substr(0, eq);
    std::optional<double> rate =
        eq == std::string_view::npos ? std::nullopt : base::ParseNumber<double>(part.substr(eq + 1));
    if (!rate || !(*rate >= 0 && *rate <= 1)) {
      return base::Fail("expected duplicate=R,reorder=R with rates 0 to 1");
    }
    if (name == "duplicate") {
      options.duplicate = *rate;
    } else if (name == "reorder") {
      options.reorder = *rate;
    } else {
      return base::Fail("unknown chaos \"" + std::string(name) + "\" (duplicate, reorder)");
    }
  }
  return {};
}

base::Result<std::vector<int64_t>> ParseWebhookRetries(std::string_view text) {
  std::vector<int64_t> out;
  if (text.empty()) return out;  // no retries: the first failure is the last
  while (true) {
    const size_t comma = text.find(',');
    std::optional<int64_t> s = base::ParseNumber<int64_t>(text.substr(0, comma));
    if (!s || *s < 0 || *s > 366 * 86400) {
      return base::Fail("expected seconds, 0 to a year each, separated by commas");
    }
    out.push_back(*s);
    if (out.size() > 50) return base::Fail("at most 50 retries");
    if (comma == std::string_view::npos) return out;
    text = text.substr(comma + 1);
  }
}

struct WebhookSender::Lane {
  explicit Lane(uint64_t seed) : rng(seed) {}

  struct Entry {
    std::string id;
    uint64_t round;
    int64_t due = 0;  // a retry's world time; 0 for a first attempt
  };
  std::mutex mu;
  std::condition_variable wake;
  std::deque<Entry> ready;                  // due now, in order
  std::optional<Entry> current;             // the one being attempted
  std::multimap<int64_t, Entry> waiting;    // retries, by the world's time they fall due
  bool stopping = false;
  SplitMix64 rng;                           // chaos, this lane's own
  // Kept-alive connections by scheme, host, port and the checked address; the lane's thread
  // alone uses them.
  std::map<std::string, std::unique_ptr<httplib::Client>> connections;
  std::deque<std::string> connection_order;
  std::thread thread;
};

WebhookSender::WebhookSender(WebhookOptions options, uint64_t seed, Clock world_now,
                             DeliveryKeeper* keeper)
    : options_(std::move(options)), world_now_(std::move(world_now)), keeper_(keeper) {
  allowed_ = LoopbackNetworks();
  allowed_.insert(allowed_.end(), options_.allow.begin(), options_.allow.end());
  if (options_.secret.empty()) {
    secret_text_ = NewWebhookSecret();
    options_.secret = *ParseWebhookSecret(secret_text_);
    secret_generated_ = true;
  } else {
    secret_text_ = WebhookSecretText(options_.secret);
  }
  SplitMix64 seeds(seed ^ 0x3c6ef372fe94f82bULL);
  for (size_t i = 0; i < kLanes; ++i) lanes_.push_back(std::make_unique<Lane>(seeds.Next()));
}

WebhookSender::~WebhookSender() {
  {
    std::lock_guard<std::mutex> lock(inbox_mu_);
    stopping_ = true;
  }
  inbox_cv_.notify_all();
  if (filer_.joinable()) filer_.join();
  for (auto& lane : lanes_) {
    {
      std::lock_guard<std::mutex> lock(lane->mu);
      lane->stopping = true;
    }
    lane->wake.notify_all();
  }
  for (auto& lane : lanes_) {
    if (lane->thread.joinable()) lane->thread.join();
  }
}

void WebhookSender::Schedule(const Delivery& d) { ScheduleAll({&d}); }

void WebhookSender::ScheduleAll(const std::vector<const Delivery*>& ds) {
  if (ds.empty()) return;
  const int64_t now = world_now_();
  // One lock and one wake per lane for a commit's worth of events.
  std::vector<std::vector<const Delivery*>> by_lane(lanes_.size());
  for (const Delivery* d : ds) {
    by_lane[std::hash<std::string_view>()(d->reservation_id) % lanes_.size()].push_back(d);
  }
  for (size_t i = 0; i < lanes_.size(); ++i) {
    if (by_lane[i].empty()) continue;
    Lane& lane = *lanes_[i];
    {
      std::lock_guard<std::mutex> lock(lane.mu);
      // A lane's thread starts with its first delivery: a sandbox without webhooks runs none.
      if (!lane.thread.joinable()) lane.thread = std::thread([this, &lane] { Run(lane); });
      for (const Delivery* d : by_lane[i]) {
        Lane::Entry e{d->id, d->round, d->attempts.empty() ? 0 : d->next_at};
        if (d->next_at <= now) {
          lane.ready.push_back(std::move(e));
        } else {
          lane.waiting.emplace(d->next_at, std::move(e));
        }
      }
    }
    lane.wake.notify_one();
  }
}

void WebhookSender::Publish(std::vector<Event> events) {
  {
    std::lock_guard<std::mutex> lock(inbox_mu_);
    if (!filer_.joinable()) {
      filer_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(inbox_mu_);
        while (!stopping_) {
          if (!inbox_.empty()) {
            filer_idle_ = false;
            lock.unlock();
            TakeInbox();
            lock.lock();
          } else if (!filer_idle_) {
            // A short nap after filing: under a stream of creates the next events are waiting
            // by then, and no create pays for waking this thread.
            inbox_cv_.wait_for(lock, kFilerNap);
            if (inbox_.empty()) filer_idle_ = true;
          } else {
            inbox_cv_.wait(lock);
          }
        }
      });
    }
    if (inbox_.empty()) {
      inbox_.swap(events);  // the usual case under a stream of creates: no copy
    } else {
      for (Event& e : events) inbox_.push_back(std::move(e));
    }
    if (!filer_idle_) return;  // awake, or napping: it comes back for them
    filer_idle_ = false;
  }
  inbox_cv_.notify_one();
}

void WebhookSender::TakeInbox() {
  std::lock_guard<std::mutex> filing(filing_mu_);
  std::vector<Event> events;
  {
    std::lock_guard<std::mutex> lock(inbox_mu_);
    events.swap(inbox_);
  }
  if (events.empty()) return;
  std::vector<Delivery> ds;
  ds.reserve(events.size());
  for (Event& e : events) ds.push_back(PendingDelivery(std::move(e)));
  Resume(std::move(ds));
}

void WebhookSender::Resume(std::vector<Delivery> kept) {
  log_.AddAll(kept);
  std::vector<const Delivery*> pending;
  for (const Delivery& d : kept) {
    // An id the log has already (seq 0) is one delivery: it is not sent twice.
    if (d.seq != 0 && d.state == DeliveryState::Pending) pending.push_back(&d);
  }
  ScheduleAll(pending);
}

bool WebhookSender::Redeliver(std::string_view id) {
  TakeInbox();
  std::optional<Delivery> again;
  const bool found = log_.Update(id, [&](Delivery& d) {
    d.state = DeliveryState::Pending;
    d.retries_used = 0;
    d.next_at = world_now_();
    ++d.round;
    again = d;
  });
  if (!found) return false;
  if (keeper_ != nullptr) keeper_->KeepDelivery(*again);
  Schedule(*again);
  return true;
}

void WebhookSender::Clear() {
  TakeInbox();
  for (auto& lane : lanes_) {
    std::lock_guard<std::mutex> lock(lane->mu);
    lane->ready.clear();
    lane->waiting.clear();
  }
  log_.Clear();
  if (keeper_ != nullptr) keeper_->ClearDeliveries();
}

std::optional<int64_t> WebhookSender::NextDue() {
  std::optional<int64_t> next;
  for (auto& lane : lanes_) {
    std::lock_guard<std::mutex> lock(lane->mu);
    if (!lane->waiting.empty() && (!next || lane->waiting.begin()->first < *next)) {
      next = lane->waiting.begin()->first;
    }
  }
  return next;
}

int WebhookSender::RunDue(int64_t now) {
  std::vector<Lane::Entry> started;
  // A retry counts whoever took it from the waiting ones: the lane itself may have seen the
  // clock move before this call.
  auto count = [&](const Lane::Entry& e) {
    if (e.due == 0 || e.due > now) return;
    // An entry made void by a redelivery or a clear is no attempt.
    if (std::optional<Delivery> d = log_.Find(e.id); d && d->round == e.round) started.push_back(e);
  };
  for (auto& lane : lanes_) {
    {
      std::lock_guard<std::mutex> lock(lane->mu);
      if (lane->current) count(*lane->current);
      for (const Lane::Entry& e : lane->ready) count(e);
      while (!lane->waiting.empty() && lane->waiting.begin()->first <= now) {
        Lane::Entry e = std::move(lane->waiting.begin()->second);
        lane->waiting.erase(lane->waiting.begin());
        count(e);
        lane->ready.push_back(std::move(e));
      }
    }
    lane->wake.notify_one();
  }
  // The clock stands at `now` until these are done: each attempt happens at its instant.
  const auto patience = std::chrono::steady_clock::now() +
                        std::chrono::seconds(2 * options_.timeout_seconds + 1) *
                            static_cast<int>(std::max<size_t>(1, started.size()));
  for (const Lane::Entry& e : started) {
    for (std::optional<Delivery> d = log_.Find(e.id);
         d && d->state == DeliveryState::Pending && d->round == e.round &&
         std::chrono::steady_clock::now() < patience;
         d = log_.Find(e.id)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return static_cast<int>(started.size());
}

void WebhookSender::Run(Lane& lane) {
  std::unique_lock<std::mutex> lock(lane.mu);
  while (!lane.stopping) {
    const int64_t now = world_now_();
    while (!lane.waiting.empty() && lane.waiting.begin()->first <= now) {
      lane.ready.push_back(std::move(lane.waiting.begin()->second));
      lane.waiting.erase(lane.waiting.begin());
    }
    if (lane.ready.empty()) {
      auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLookAgain);
      if (!lane.waiting.empty()) {
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::seconds(lane.waiting.begin()->first - now)));
      }
      lane.wake.wait_for(lock, wait);
      continue;
    }
    // Chaos: this one waits behind the next.
    if (options_.reorder > 0 && lane.ready.size() >= 2 && lane.rng.Uniform() < options_.reorder) {
      std::swap(lane.ready[0], lane.ready[1]);
    }
    lane.current = std::move(lane.ready.front());
    lane.ready.pop_front();
    lock.unlock();
    Attempt(lane, lane.current->id, lane.current->round);
    lock.lock();
    lane.current.reset();
  }
}

httplib::Client* WebhookSender::Connection(Lane& lane, const std::string& key,
                                           const WebhookTarget& target, const std::string& address) {
  std::unique_ptr<httplib::Client>& cli = lane.connections[key];
  if (cli) return cli.get();
  const std::string shown = target.host.find(':') != std::string::npos ? "[" + target.host + "]"
                                                                       : target.host;
  cli = std::make_unique<httplib::Client>(std::string(target.https ? "https://" : "http://") +
                                          shown + ":" + std::to_string(target.port));
  // The connection goes to the address checked, never to a second lookup's.
  if (!ParseIpAddress(target.host)) cli->set_hostname_addr_map({{target.host, address}});
  const time_t t = options_.timeout_seconds;
  cli->set_connection_timeout(t, 0);
  cli->set_read_timeout(t, 0);
  cli->set_write_timeout(t, 0);
  cli->set_keep_alive(true);
  cli->set_follow_location(false);
  cli->set_tcp_nodelay(true);
  if (target.https) {
    cli->set_ca_cert_path(CaFile().c_str());
    cli->enable_server_certificate_verification(true);
  }
  httplib::Client* made = cli.get();
  lane.connection_order.push_back(key);
  if (lane.connection_order.size() > kKeptConnections) DropConnection(lane, lane.connection_order.front());
  return made;
}

void WebhookSender::DropConnection(Lane& lane, const std::string& key) {
  lane.connections.erase(key);
  std::erase(lane.connection_order, key);
}

void WebhookSender::Attempt(Lane& lane, const std::string& id, uint64_t round) {
  std::optional<Delivery> d = log_.Find(id);
  // Cleared, settled, or scheduled afresh since this entry was queued.
  if (!d || d->state != DeliveryState::Pending || d->round != round) return;

  DeliveryAttempt a;
  a.at_ms = RealMillis();
  const auto started = std::chrono::steady_clock::now();
  auto finish = [&] {
    a.duration_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  };
  std::optional<int64_t> retry_after;
  bool final = false;
  bool delivered = false;
  bool blocked = false;
  int sends = 1;

  base::Result<WebhookTarget> target = ParseWebhookTarget(d->url);
  base::Result<std::vector<IpAddress>> addresses =
      target ? ResolveHost(target->host, std::chrono::seconds(options_.timeout_seconds))
             : base::Result<std::vector<IpAddress>>(base::Fail(target.error()));
  const IpAddress* refused = addresses ? FirstRefused(*addresses, allowed_) : nullptr;
  if (!target) {
    a.error = target.error().message();
    final = true;
  } else if (!addresses) {
    a.error = addresses.error().message();
  } else if (refused != nullptr) {
    // Every address is checked, and none is called when one is outside: a name that stands
    // for an inside and an outside address could be made to reach the outside one.
    a.error = "blocked: " + ToString(*refused) + " is not an allowed address (--webhook-allow)";
    blocked = final = true;
  }
  if (a.error.empty()) {
    size_t at = 0;  // which of the checked addresses is called
    std::string address = ToString((*addresses)[at]);
    const auto key_for = [&](const std::string& to) {
      return std::string(target->https ? "https://" : "http://") + target->host + "|" +
             std::to_string(target->port) + "|" + to;
    };
    std::string key = key_for(address);
    bool reused = lane.connections.contains(key);
    httplib::Client* cli = Connection(lane, key, *target, address);
    if (options_.duplicate > 0 && lane.rng.Uniform() < options_.duplicate) sends = 2;
    for (int i = 0; i < sends; ++i) {
      if (i > 0) {
        finish();
        log_.Update(id, [&](Delivery& x) { x.attempts.push_back(a); });
        a = DeliveryAttempt{};
        a.at_ms = RealMillis();
      }
      const int64_t ts = a.at_ms / 1000;  // real time, whatever the world's clock says
      httplib::Request post;
      post.method = "POST";
      post.path = target->path;
      post.headers = {
          {"webhook-id", d->id},
          {"webhook-timestamp", std::to_string(ts)},
          {"webhook-signature", WebhookSignature(options_.secret, d->id, ts, d->payload)},
          {"User-Agent", "quaylock-sandbox"},
          {"Content-Type", "application/json"},
      };
      post.body = d->payload;
      // The answer's body is read to its end, so the connection can be kept, but only its
      // first bytes are kept: a receiver's long answer costs no memory.
      std::string answer;
      post.content_receiver = [&answer](const char* data, size_t n, uint64_t, uint64_t) {
        if (answer.size() < DeliveryLog::kKeepAnswer) {
          answer.append(data, std::min(n, DeliveryLog::kKeepAnswer - answer.size()));
        }
        return true;
      };
      const auto sent = std::chrono::steady_clock::now();
      httplib::Result res = cli->send(post);
      if (!res && reused && std::chrono::steady_clock::now() - sent < kStaleFailure) {
        // A kept-alive connection the receiver closed meanwhile fails without an answer:
        // once more on a new one, as any client does, before it counts as a failure.
        DropConnection(lane, key);
        cli = Connection(lane, key, *target, address);
        answer.clear();
        res = cli->send(post);
      }
      // A name that stands for several addresses (localhost: ::1 and 127.0.0.1) is called at
      // each in turn while none takes the connection, as any client does; all were checked.
      while (!res && res.error() == httplib::Error::Connection && at + 1 < addresses->size()) {
        DropConnection(lane, key);
        address = ToString((*addresses)[++at]);
        key = key_for(address);
        cli = Connection(lane, key, *target, address);
        answer.clear();
        res = cli->send(post);
      }
      reused = true;
      if (!res) {
        a.status_code = 0;
        a.error = Why(res.error());
        delivered = false;
        break;
      }
      a.status_code = res->status;
      a.answer = std::move(answer);
      delivered = res->status >= 200 && res->status < 300;
      if (!delivered) {
        if (res->status == 410) final = true;  // the receiver is gone for good
        retry_after = RetryAfter(*res);
        break;
      }
    }
    // A connection the library closed makes itself again; one that failed is dropped.
    if (!delivered) DropConnection(lane, key);
  }
  finish();

  std::optional<Delivery> kept;
  const bool present = log_.Update(id, [&](Delivery& x) {
    if (x.round != round) return;  // redelivered meanwhile: that one goes on
    x.attempts.push_back(a);
    if (delivered) {
      x.state = DeliveryState::Delivered;
    } else if (blocked) {
      x.state = DeliveryState::Blocked;
    } else if (final || x.retries_used >= static_cast<int>(options_.retries.size())) {
      x.state = DeliveryState::Failed;
    } else {
      int64_t delay = options_.retries[x.retries_used++];
      if (retry_after && *retry_after > delay) delay = *retry_after;
      x.next_at = world_now_() + delay;
      ++x.round;
    }
    if (keeper_ != nullptr || x.state == DeliveryState::Pending) kept = x;
  });
  if (!present || !kept) return;
  if (keeper_ != nullptr) keeper_->KeepDelivery(*kept);
  if (kept->state == DeliveryState::Pending) Schedule(*kept);
}

}  // namespace quaylock::sandbox
