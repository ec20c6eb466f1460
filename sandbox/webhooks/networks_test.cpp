#include "sandbox/webhooks/networks.h"

#include <gtest/gtest.h>

#include <string>

namespace quaylock::sandbox {
namespace {

TEST(IpNetwork, ContainsTheAddressesOfItsPrefixOnly) {
  const struct {
    std::string network, address;
    bool inside;
  } cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.1", false},
      {"192.168.0.0/16", "192.168.7.7", true},
      {"10.0.0.0/8", "::ffff:10.0.0.2", true},  // an IPv4 peer of a socket on [::]
      {"fc00::/7", "fd12:3456::1", true},
      {"fc00::/7", "fe80::1", false},
      {"fc00::/7", "10.0.0.1", false},
      {"10.0.0.0/8", "::a00:1", false},  // IPv4-compatible, not mapped: an IPv6 address
      {"192.0.2.7", "192.0.2.7", true},   // a bare address is its own network
      {"192.0.2.7", "192.0.2.8", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
  };
  for (const auto& c : cases) {
    base::Result<IpNetwork> n = ParseIpNetwork(c.network);
    ASSERT_TRUE(n) << c.network << ": " << n.error().message();
    std::optional<IpAddress> a = ParseIpAddress(c.address);
    ASSERT_TRUE(a) << c.address;
    EXPECT_EQ(Contains(*n, *a), c.inside) << c.network << " " << c.address;
  }
  EXPECT_EQ(ToString(*ParseIpNetwork("172.16.0.0/12")), "172.16.0.0/12");
  EXPECT_EQ(ToString(*ParseIpNetwork("fc00::/7")), "fc00::/7");
  EXPECT_EQ(ToString(*ParseIpNetwork("192.0.2.7")), "192.0.2.7/32");
}

TEST(IpNetwork, RefusesWhatIsNotAPrefix) {
  const struct {
    std::string text, message;
  } cases[] = {
      {"10.1.2.3/8", "the address has bits set beyond its prefix length"},
      {"10.0.0.0/33", "the prefix length must be 0 to 32"},
      {"fc00::/129", "the prefix length must be 0 to 128"},
      {"10.0.0.0/", "the prefix length must be 0 to 32"},
      {"::ffff:10.0.0.0/104", "expected an address or ADDRESS/BITS, such as 10.0.0.0/8 or fc00::/7"},
      {"sandbox/8", "expected an address or ADDRESS/BITS, such as 10.0.0.0/8 or fc00::/7"},
      {"10.0.0/8", "expected an address or ADDRESS/BITS, such as 10.0.0.0/8 or fc00::/7"},
  };
  for (const auto& c : cases) {
    base::Result<IpNetwork> n = ParseIpNetwork(c.text);
    ASSERT_FALSE(n) << c.text;
    EXPECT_EQ(n.error().message(), c.message) << c.text;
  }
}

TEST(IpAddress, LoopbackIsAllOf127AndOne) {
  for (const char* a : {"127.0.0.1", "127.0.0.2", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopback(*ParseIpAddress(a))) << a;
  }
  for (const char* a : {"10.0.0.1", "::2", "128.0.0.1", "::ffff:10.0.0.1"}) {
    EXPECT_FALSE(IsLoopback(*ParseIpAddress(a))) << a;
  }
  EXPECT_FALSE(ParseIpAddress(""));
  EXPECT_FALSE(ParseIpAddress("localhost"));
}

}  // namespace
}  // namespace quaylock::sandbox
