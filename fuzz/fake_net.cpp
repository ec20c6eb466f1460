#include "fuzz/fake_net.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <deque>
#include <memory>

#include "client/curl_transport.h"

namespace fake_net {
namespace {

struct State {
  std::deque<std::optional<quaylock::client::Response>> answers;
  std::vector<Sent> sends;
  std::vector<std::chrono::nanoseconds> sleeps;
  pthread_t owner{};
  bool owned = false;
};

State& S() {
  static State s;
  return s;
}

class ScriptedTransport : public quaylock::client::Transport {
 public:
  base::Result<quaylock::client::Response> Send(const quaylock::client::Request& req) override {
    State& s = S();
    Sent sent{req.method, req.url, req.header, std::nullopt};
    if (req.body) sent.body = std::string(*req.body);
    s.sends.push_back(std::move(sent));
    if (s.answers.empty()) return base::Fail(kRefused);
    std::optional<quaylock::client::Response> next = std::move(s.answers.front());
    s.answers.pop_front();
    if (!next) return base::Fail(kRefused);
    return std::move(*next);
  }
};

}  // namespace

void Begin(std::vector<std::optional<quaylock::client::Response>> answers) {
  State& s = S();
  s.answers.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
  s.sends.clear();
  s.sleeps.clear();
  s.owner = pthread_self();
  s.owned = true;
}

const std::vector<Sent>& Sends() { return S().sends; }
const std::vector<std::chrono::nanoseconds>& Sleeps() { return S().sleeps; }

}  // namespace fake_net

// Stands in for the libcurl transport at link time: the fuzz targets are built without it.
namespace quaylock::client {
base::Result<std::shared_ptr<Transport>> NewCurlTransport(CurlOptions) {
  return std::shared_ptr<Transport>(std::make_shared<fake_net::ScriptedTransport>());
}
}  // namespace quaylock::client

// The client's retry waits end up here. The fuzzing thread records them and goes on at once;
// other threads (libFuzzer's own) really sleep.
extern "C" int nanosleep(const struct timespec* req, struct timespec* rem) {
  fake_net::State& s = fake_net::S();
  if (s.owned && pthread_equal(s.owner, pthread_self())) {
    s.sleeps.push_back(std::chrono::seconds(req->tv_sec) + std::chrono::nanoseconds(req->tv_nsec));
    return 0;
  }
  int rc = clock_nanosleep(CLOCK_REALTIME, 0, req, rem);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return 0;
}
