// Only allowed addresses are called: by default loopback, more with --webhook-allow. Every
// other address, given as a literal or as a name that resolves to it (alone or beside a
// loopback one), ends the attempt as `blocked` with no connection made to it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/net.h"
#include "support/sandbox_process.h"
#include "support/webhook_receiver.h"
#include "webhooks/hook_sandbox.h"

namespace webhook_tests {
namespace {

using namespace std::chrono_literals;
using testing_support::ListenAt;
using testing_support::WebhookReceiver;

// A name server on 127.0.0.1:53 that answers every A query with the next of `answers` in
// turn (and AAAA queries with none): a name that is loopback when checked and private when
// looked up again, as a rebinding attacker's server would have it. Counts the A queries.
class RebindingNameServer {
 public:
  explicit RebindingNameServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1:53");
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~RebindingNameServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int a_queries() const { return a_queries_; }

 private:
  void Serve() {
    unsigned char q[512];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 17) continue;
      size_t end = 12;  // the question's name, then its type and class
      while (end < static_cast<size_t>(n) && q[end] != 0) end += q[end] + 1;
      end += 5;
      if (end > static_cast<size_t>(n)) continue;
      const bool a = q[end - 4] == 0 && q[end - 3] == 1;
      std::string out(reinterpret_cast<char*>(q), end);
      out[2] = static_cast<char>(0x81);  // an answer, recursion desired and available
      out[3] = static_cast<char>(0x80);
      out[6] = 0, out[7] = a ? 1 : 0;    // one answer to an A query, none to the others
      out[8] = out[9] = out[10] = out[11] = 0;
      if (a) {
        in_addr addr{};
        ::inet_pton(AF_INET, answers_[a_queries_++ % answers_.size()].c_str(), &addr);
        // The question's name, A, IN, no time to live, four bytes of address.
        out += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x00\x00\x04", 12);
        out.append(reinterpret_cast<const char*>(&addr), 4);
      }
      ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
  }

  std::vector<std::string> answers_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> a_queries_{0};
  std::thread thread_;
};

class Blocked : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* where = std::getenv("QL_WEBHOOK_NETNS");
    if (where == nullptr || std::string(where) != "inside") GTEST_SKIP() << (where ? where : "not in a namespace");
    // One port on each address, so that a name's every address has a receiver to be caught by.
    port_ = testing_support::FreeLoopbackPort();
    for (const char* address : {"10.7.0.2", "192.0.2.2", "127.0.0.1"}) {
      receivers_.push_back(std::make_unique<WebhookReceiver>(ListenAt{address, port_}));
    }
  }
  WebhookReceiver& Private() { return *receivers_[0]; }
  WebhookReceiver& Public() { return *receivers_[1]; }
  WebhookReceiver& Loopback() { return *receivers_[2]; }
  std::string Url(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(port_) + "/hooks";
  }

  // Creates a reservation calling `url` and waits for its delivery to settle; its state.
  static std::string StateOf(SandboxApi& api, const std::string& order, const std::string& url) {
    Answer a = api.Create(order, url);
    EXPECT_EQ(a.status, 201) << url << ": " << a.body;
    const std::string id = Text(a.json, "reservation_id");
    for (int i = 0; i < 100; ++i) {
      std::vector<json::Value> log = api.Deliveries("reservation_id=" + id);
      if (log.size() == 1 && Text(log[0], "state") != "pending") return Text(log[0], "state");
      std::this_thread::sleep_for(100ms);
    }
    return "pending";
  }

  int port_ = 0;
  std::vector<std::unique_ptr<WebhookReceiver>> receivers_;
};

TEST_F(Blocked, AddressesOutsideLoopbackAreNeverConnectedByDefault) {
  HookSandbox sandbox;
  SandboxApi& api = sandbox.api();
  const std::vector<std::string> urls{
      Url("10.7.0.2"), Url("192.0.2.2"), Url("[fd07::2]"), Url("hooks.private.test"),
      Url("hooks.mixed.test"),  // one loopback and one private address: all are checked
      "https://10.7.0.2:" + std::to_string(port_) + "/hooks",
      Url("[::ffff:10.7.0.2]"),  // an IPv4 address in IPv6 clothing is still that address
  };
  for (size_t i = 0; i < urls.size(); ++i) {
    EXPECT_EQ(StateOf(api, "o-" + std::to_string(i), urls[i]), "blocked") << urls[i];
  }
  // And loopback, under a literal and a name, is delivered.
  EXPECT_EQ(StateOf(api, "o-loop", Url("127.0.0.1")), "delivered");
  EXPECT_EQ(StateOf(api, "o-name", Url("hooks.loop.test")), "delivered");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Private().server().connection_count(), 0);
  EXPECT_EQ(Public().server().connection_count(), 0);
  EXPECT_EQ(Loopback().deliveries().size(), 2u) << "only the loopback URLs";
}

TEST_F(Blocked, WebhookAllowAdmitsItsNetworksOnly) {
  HookSandbox sandbox({"--webhook-allow", "10.7.0.0/24"});
  SandboxApi& api = sandbox.api();
  EXPECT_EQ(StateOf(api, "o-1", Url("10.7.0.2")), "delivered");
  EXPECT_EQ(StateOf(api, "o-2", Url("hooks.private.test")), "delivered");
  EXPECT_EQ(StateOf(api, "o-3", Url("hooks.mixed.test")), "delivered");
  EXPECT_EQ(StateOf(api, "o-4", Url("127.0.0.1")), "delivered") << "loopback stays allowed";
  EXPECT_EQ(StateOf(api, "o-5", Url("192.0.2.2")), "blocked");
  EXPECT_EQ(StateOf(api, "o-6", Url("[fd07::2]")), "blocked");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Public().server().connection_count(), 0);
  EXPECT_EQ(Private().deliveries().size() + Loopback().deliveries().size(), 4u);
}

// One lookup per attempt, and the connection to the address it checked: a name whose second
// lookup would give a private address never reaches it, and one that gives a private address
// first is blocked.
TEST_F(Blocked, ANameIsLookedUpOnceAndTheCheckedAddressCalled) {
  RebindingNameServer names({"127.0.0.1", "10.7.0.2"});
  HookSandbox sandbox({"--webhook-retries", "1,1,1,1"});
  SandboxApi& api = sandbox.api();
  Loopback().server().Enqueue(testing_support::Reply::JSON(500, "{}"));  // one retry: a second lookup
  EXPECT_EQ(StateOf(api, "o-1", Url("rebind.test")), "blocked") << "the second attempt's lookup was private";
  EXPECT_GE(names.a_queries(), 2);
  EXPECT_EQ(Loopback().deliveries().size(), 1u) << "the first attempt went to the address checked";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Private().server().connection_count(), 0);
}

// A name only the name server knows (a container network's service name), in the static
// program as in the dynamic one: its address is checked like any other.
TEST_F(Blocked, ANameFromTheNameServerIsCheckedLikeAnyOther) {
  RebindingNameServer names({"10.7.0.2"});
  {
    HookSandbox sandbox;
    EXPECT_EQ(StateOf(sandbox.api(), "o-1", Url("platform.dns.test")), "blocked");
  }
  EXPECT_EQ(Private().server().connection_count(), 0);
  HookSandbox sandbox({"--webhook-allow", "10.7.0.0/24"});
  EXPECT_EQ(StateOf(sandbox.api(), "o-2", Url("platform.dns.test")), "delivered");
  EXPECT_EQ(Private().deliveries().size(), 1u);
  EXPECT_GE(names.a_queries(), 2);
}

}  // namespace
}  // namespace webhook_tests
