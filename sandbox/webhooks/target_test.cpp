#include "sandbox/webhooks/target.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace quaylock::sandbox {
namespace {

TEST(WebhookTarget, ReadsTheURLsParts) {
  const struct {
    const char* url;
    bool https;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"http://127.0.0.1:8080/hooks?x=1", false, "127.0.0.1", 8080, "/hooks?x=1"},
      {"HTTPS://Receiver.Example/in", true, "receiver.example", 443, "/in"},
      {"http://[::1]:9/", false, "::1", 9, "/"},
      {"http://localhost", false, "localhost", 80, "/"},
      {"http://h?q", false, "h", 80, "/?q"},
      {"http://h/p#fragment", false, "h", 80, "/p"},
  };
  for (const auto& c : cases) {
    base::Result<WebhookTarget> t = ParseWebhookTarget(c.url);
    ASSERT_TRUE(t) << c.url << ": " << t.error().message();
    EXPECT_EQ(t->https, c.https) << c.url;
    EXPECT_EQ(t->host, c.host) << c.url;
    EXPECT_EQ(t->port, c.port) << c.url;
    EXPECT_EQ(t->path, c.path) << c.url;
  }
  for (const char* bad : {"ftp://h/", "http://", "http://:80/", "http://h:0/", "http://h:99999/",
                          "http://user:pw@h/", "http://[::1/"}) {
    EXPECT_FALSE(ParseWebhookTarget(bad)) << bad;
  }
}

// Names are looked up by c-ares against the tests' own name server, in
// tests/webhooks_netns/blocked_test.cpp; an address is never looked up.
TEST(WebhookTarget, AnAddressIsItself) {
  for (auto [host, want] : {std::pair{"10.9.8.7", "10.9.8.7"}, {"::1", "::1"},
                            {"::ffff:127.0.0.2", "127.0.0.2"}}) {  // a mapped one: the IPv4 address
    base::Result<std::vector<IpAddress>> r = ResolveHost(host, std::chrono::milliseconds(0));
    ASSERT_TRUE(r) << host << ": " << r.error().message();
    ASSERT_EQ(r->size(), 1u) << host;
    EXPECT_EQ(ToString(r->front()), want) << host;
  }
}

TEST(WebhookTarget, OneAddressOutsideRefusesTheHost) {
  const std::vector<IpNetwork> allowed = LoopbackNetworks();
  const std::vector<IpAddress> inside{*ParseIpAddress("127.0.0.1"), *ParseIpAddress("::1")};
  EXPECT_EQ(FirstRefused(inside, allowed), nullptr);
  const std::vector<IpAddress> mixed{*ParseIpAddress("127.0.0.1"), *ParseIpAddress("10.0.0.1")};
  const IpAddress* refused = FirstRefused(mixed, allowed);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(ToString(*refused), "10.0.0.1");
  std::vector<IpNetwork> more = allowed;
  more.push_back(*ParseIpNetwork("10.0.0.0/8"));
  EXPECT_EQ(FirstRefused(mixed, more), nullptr);
}

}  // namespace
}  // namespace quaylock::sandbox
