// Only allowed addresses are called: by default loopback, more with --webhook-allow. Every
// other address, given as a literal or as a name that resolves to it (alone or beside a
// loopback one), ends the attempt as `blocked` with no connection made to it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/net.h"
#include "support/webhook_receiver.h"
#include "webhooks/hook_sandbox.h"

namespace webhook_tests {
namespace {

using namespace std::chrono_literals;
using testing_support::ListenAt;
using testing_support::WebhookReceiver;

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

}  // namespace
}  // namespace webhook_tests
