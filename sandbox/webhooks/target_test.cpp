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

TEST(WebhookTarget, ResolvesAddressesAndTheHostsFile) {
  const std::string hosts = ::testing::TempDir() + "/webhook_hosts";
  std::ofstream(hosts) << "# a comment\n10.9.8.7 receiver.test other # trailing\n::1 receiver.test\n";
  base::Result<std::vector<IpAddress>> r = ResolveHost("receiver.test", hosts);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(ToString((*r)[0]), "10.9.8.7");
  EXPECT_EQ(ToString((*r)[1]), "::1");
  // An address is itself, whatever the file says; a mapped one is the IPv4 address.
  r = ResolveHost("::ffff:127.0.0.2", hosts);
  ASSERT_TRUE(r);
  EXPECT_EQ(ToString(r->front()), "127.0.0.2");
  std::remove(hosts.c_str());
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
