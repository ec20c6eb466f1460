// The sender against a real receiver on loopback, with the world's clock held still so that
// retries happen only when a test moves it.

#include "sandbox/webhooks/sender.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "sandbox/webhooks/signing.h"

namespace quaylock::sandbox {
namespace {

constexpr int64_t kWorldStart = 1893456000;  // 2030-01-01T00:00:00Z

struct Answer {
  int status = 200;
  std::string location;     // for a redirect
  std::string retry_after;  // for 429 and 503
  size_t body_bytes = 0;    // a body of this many bytes instead of "answer STATUS"
};

// A receiver that answers from a script (200 once it runs out) and records what came.
class Receiver {
 public:
  Receiver() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(req);
        if (!script_.empty()) {
          a = script_.front();
          script_.pop_front();
        }
      }
      res.status = a.status;
      if (!a.location.empty()) res.set_header("Location", a.location);
      if (!a.retry_after.empty()) res.set_header("Retry-After", a.retry_after);
      res.set_content(a.body_bytes > 0 ? std::string(a.body_bytes, 'x') : "answer " + std::to_string(a.status),
                      "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Receiver() {
    server_.stop();
    thread_.join();
  }
  void Script(std::deque<Answer> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    script_ = std::move(answers);
  }
  std::vector<httplib::Request> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::deque<Answer> script_;
  std::vector<httplib::Request> seen_;
};

class SenderTest : public ::testing::Test {
 protected:
  WebhookOptions Options() {
    WebhookOptions o;
    o.secret = *ParseWebhookSecret("whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw");
    o.timeout_seconds = 2;
    o.retries = {5, 60};
    return o;
  }
  std::unique_ptr<WebhookSender> Start(WebhookOptions o) {
    return std::make_unique<WebhookSender>(std::move(o), 7, [this] { return now_.load(); },
                                           nullptr);
  }
  static Event MakeEvent(std::string url, std::string reservation = "res-1") {
    static int n = 0;
    Event e;
    e.id = "msg_test" + std::to_string(++n);
    e.type = EventType::Created;
    e.at = kWorldStart;
    e.reservation_id = std::move(reservation);
    e.url = std::move(url);
    e.payload = R"({"type":"reservation.created"})";
    return e;
  }
  // The delivery once it has `attempts` attempts, or as it stands after a few seconds.
  static Delivery AwaitAttempts(WebhookSender& s, const std::string& id, size_t attempts) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::optional<Delivery> d;
    while ((!(d = s.log().Find(id)) || d->attempts.size() < attempts) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return d.value_or(Delivery{});
  }
  void Advance(int64_t seconds) { now_ += seconds; }

  std::atomic<int64_t> now_{kWorldStart};
  Receiver receiver_;
};

TEST_F(SenderTest, RetriesOnTheWorldsClockUnderTheSameIdAndSignsEachAttempt) {
  auto sender = Start(Options());
  receiver_.Script({Answer{500, "", "", 0}, Answer{200, "", "", 0}});
  Event e = MakeEvent(receiver_.Url("/hook"));
  const std::string id = e.id, body = e.payload;
  sender->Publish({e});
  Delivery d = AwaitAttempts(*sender, id, 1);
  ASSERT_EQ(d.attempts.size(), 1u);
  EXPECT_EQ(d.attempts[0].status_code, 500);
  EXPECT_EQ(d.attempts[0].answer, "answer 500");
  EXPECT_EQ(d.state, DeliveryState::Pending);
  EXPECT_EQ(d.next_at, kWorldStart + 5);

  // Real time passing does nothing while the world's clock stands still.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(sender->log().Find(id)->attempts.size(), 1u);
  EXPECT_EQ(sender->NextDue(), kWorldStart + 5);
  EXPECT_EQ(sender->RunDue(kWorldStart + 4), 0);
  Advance(5);
  // Done by the time it returns: the world's clock waits at that instant meanwhile.
  EXPECT_EQ(sender->RunDue(kWorldStart + 5), 1);
  d = *sender->log().Find(id);
  EXPECT_EQ(d.state, DeliveryState::Delivered);

  const std::vector<httplib::Request> seen = receiver_.seen();
  ASSERT_EQ(seen.size(), 2u);
  const int64_t real = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const std::string key = Options().secret;
  for (const httplib::Request& r : seen) {
    EXPECT_EQ(r.path, "/hook");
    EXPECT_EQ(r.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(r.get_header_value("webhook-id"), id);
    EXPECT_EQ(r.body, body);
    const int64_t ts = std::stoll(r.get_header_value("webhook-timestamp"));
    EXPECT_LE(std::abs(ts - real), 5) << "the timestamp is real time, not the world's";
    EXPECT_EQ(r.get_header_value("webhook-signature"), WebhookSignature(key, id, ts, body));
  }
}

TEST_F(SenderTest, AnswersThatEndOrDelayTheAttempts) {
  auto sender = Start(Options());
  // 410 ends it at once; a redirect is a failure and is not followed; Retry-After longer than
  // the schedule's wait is honoured; a failure after the last retry fails the delivery.
  receiver_.Script({Answer{410, "", "", 0}, Answer{302, receiver_.Url("/elsewhere"), "", 0},
                    Answer{429, "", "120", 0}});
  Event gone = MakeEvent(receiver_.Url("/gone"), "res-a");
  sender->Publish({gone});
  Delivery d = AwaitAttempts(*sender, gone.id, 1);
  EXPECT_EQ(d.state, DeliveryState::Failed);
  EXPECT_EQ(d.attempts.at(0).status_code, 410);

  Event moved = MakeEvent(receiver_.Url("/moved"), "res-a");
  sender->Publish({moved});
  d = AwaitAttempts(*sender, moved.id, 1);
  EXPECT_EQ(d.state, DeliveryState::Pending);
  EXPECT_EQ(d.attempts.at(0).status_code, 302);

  Event busy = MakeEvent(receiver_.Url("/busy"), "res-a");
  sender->Publish({busy});
  d = AwaitAttempts(*sender, busy.id, 1);
  EXPECT_EQ(d.next_at, kWorldStart + 120);

  for (const httplib::Request& r : receiver_.seen()) EXPECT_NE(r.path, "/elsewhere");

  // The redirected one: its retries (5, then 60) all answered 500, then it fails.
  receiver_.Script(std::deque<Answer>(4, Answer{500, "", "", 0}));
  Advance(5);
  sender->RunDue(now_);
  Advance(60);
  EXPECT_EQ(sender->NextDue(), now_.load());
  sender->RunDue(now_);
  d = *sender->log().Find(moved.id);
  EXPECT_EQ(d.state, DeliveryState::Failed);
  EXPECT_EQ(d.attempts.size(), 3u);
}

TEST_F(SenderTest, OnlyTheFirstBytesOfALongAnswerAreKept) {
  auto sender = Start(Options());
  receiver_.Script({Answer{200, "", "", 4 << 20}, Answer{200, "", "", 0}});
  Event big = MakeEvent(receiver_.Url("/big"));
  Event next = MakeEvent(receiver_.Url("/next"));
  sender->Publish({big, next});
  Delivery d = AwaitAttempts(*sender, big.id, 1);
  EXPECT_EQ(d.state, DeliveryState::Delivered);
  EXPECT_EQ(d.attempts.at(0).answer, std::string(DeliveryLog::kKeepAnswer, 'x'));
  // Read to its end: the next delivery on the same connection gets its own answer.
  EXPECT_EQ(AwaitAttempts(*sender, next.id, 1).attempts.at(0).answer, "answer 200");
}

TEST_F(SenderTest, AnAddressOutsideTheAllowedOnesIsNeverCalled) {
  WebhookOptions o = Options();
  auto sender = Start(o);
  // A documentation address: nothing answers there, and nothing must try.
  Event far = MakeEvent("http://192.0.2.1:9/hook");
  sender->Publish({far});
  Delivery d = AwaitAttempts(*sender, far.id, 1);
  EXPECT_EQ(d.state, DeliveryState::Blocked);
  EXPECT_NE(d.attempts.at(0).error.find("blocked: 192.0.2.1"), std::string::npos);
  EXPECT_LT(d.attempts.at(0).duration_ms, 100);
}

TEST_F(SenderTest, RedeliverSendsAgainUnderTheSameIdAndClearForgets) {
  auto sender = Start(Options());
  Event e = MakeEvent(receiver_.Url("/hook"));
  sender->Publish({e});
  ASSERT_EQ(AwaitAttempts(*sender, e.id, 1).state, DeliveryState::Delivered);
  ASSERT_TRUE(sender->Redeliver(e.id));
  Delivery d = AwaitAttempts(*sender, e.id, 2);
  EXPECT_EQ(d.state, DeliveryState::Delivered);
  const auto seen = receiver_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].get_header_value("webhook-id"), e.id);
  EXPECT_FALSE(sender->Redeliver("msg_unknown"));
  sender->Clear();
  EXPECT_EQ(sender->log().size(), 0u);
}

TEST_F(SenderTest, ChaosDuplicatesAndReorders) {
  WebhookOptions o = Options();
  o.duplicate = 1;
  auto sender = Start(o);
  Event e = MakeEvent(receiver_.Url("/hook"));
  sender->Publish({e});
  Delivery d = AwaitAttempts(*sender, e.id, 2);
  EXPECT_EQ(d.attempts.size(), 2u);
  EXPECT_EQ(d.state, DeliveryState::Delivered);

  // Reordering needs a lane with several events waiting: one slow answer holds the lane
  // while the others queue behind it.
  WebhookOptions r = Options();
  r.reorder = 1;
  sender = Start(r);
  std::vector<Event> events;
  for (int i = 0; i < 6; ++i) events.push_back(MakeEvent(receiver_.Url("/r"), "res-same"));
  std::vector<std::string> ids;
  for (const Event& x : events) ids.push_back(x.id);
  sender->Publish(events);
  for (const std::string& id : ids) AwaitAttempts(*sender, id, 1);
  std::vector<std::string> order;
  for (const httplib::Request& q : receiver_.seen()) {
    if (q.path == "/r") order.push_back(q.get_header_value("webhook-id"));
  }
  ASSERT_EQ(order.size(), ids.size());
  EXPECT_NE(order, ids);
}

}  // namespace
}  // namespace quaylock::sandbox
