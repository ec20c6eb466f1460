#include "client/proxy_env.h"

#include <gtest/gtest.h>

#include <map>

namespace quaylock::client {
namespace {

std::string ProxyFor(const ProxyEnvironment& env, const std::string& url) {
  auto u = ParseURL(url);
  EXPECT_TRUE(u);
  return env.ProxyFor(*u);
}

TEST(ProxyEnvironmentTest, UpperCaseWinsAndEmptyCountsAsUnset) {
  std::map<std::string, std::string> vars = {{"HTTP_PROXY", "http://upper:1"},
                                             {"http_proxy", "http://lower:1"},
                                             {"HTTPS_PROXY", ""},
                                             {"https_proxy", "lower-tls:3128"},
                                             {"no_proxy", "internal.test"}};
  auto getenv = [&](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
  ProxyEnvironment env = ProxyEnvironment::FromEnv(getenv);
  EXPECT_EQ(env.http_proxy, "http://upper:1");
  EXPECT_EQ(env.https_proxy, "lower-tls:3128");
  EXPECT_EQ(env.no_proxy, "internal.test");
  EXPECT_EQ(ProxyFor(env, "http://api.test/x"), "http://upper:1");
  // A proxy without scheme is an http:// one.
  EXPECT_EQ(ProxyFor(env, "https://api.test/x"), "http://lower-tls:3128");
  EXPECT_EQ(ProxyFor(env, "https://internal.test/x"), "");
}

TEST(ProxyEnvironmentTest, WhichHostsBypassTheProxy) {
  const struct {
    std::string no_proxy;
    std::string url;
    bool proxied;
  } cases[] = {
      // Loopback is always reached directly.
      {"", "http://localhost:8080/", false},
      {"", "http://127.0.0.1/", false},
      {"", "http://127.9.9.9/", false},
      {"", "http://[::1]:80/", false},
      {"", "http://api.test/", true},
      {"", "http://10.0.0.1/", true},
      // Names: exact, or a domain suffix at a dot boundary; a leading "." or "*." changes
      // nothing; letter case does not matter.
      {"api.test", "http://api.test/", false},
      {"api.test", "http://API.Test/", false},
      {"API.TEST", "http://api.test/", false},
      {"test", "http://api.test/", false},
      {".test", "http://api.test/", false},
      {"*.test", "http://api.test/", false},
      {".api.test", "http://api.test/", false},
      {"pi.test", "http://api.test/", true},
      {"api.test.org", "http://api.test/", true},
      {"other.test, api.test", "http://api.test/", false},
      {"*", "http://anything/", false},
      {" , ,", "http://api.test/", true},
      // Ports: an entry with a port matches only that port (default ports count).
      {"api.test:8080", "http://api.test:8080/", false},
      {"api.test:8080", "http://api.test:9090/", true},
      {"api.test:80", "http://api.test/", false},
      {"api.test:443", "https://api.test/", false},
      // Addresses and ranges.
      {"10.0.0.1", "http://10.0.0.1/", false},
      {"10.0.0.1", "http://10.0.0.2/", true},
      {"10.0.0.0/8", "http://10.200.0.1/", false},
      {"10.0.0.0/8", "http://11.0.0.1/", true},
      {"10.0.0.0/8", "http://ten.test/", true},
      {"fd00::/8", "http://[fd12::1]/", false},
      {"fd00::/8", "http://[fe80::1]/", true},
      {"[fd12::1]:80", "http://[fd12::1]/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_proxy + " / " + c.url);
    ProxyEnvironment env{"http://proxy:3128", "http://proxy:3128", c.no_proxy};
    EXPECT_EQ(!ProxyFor(env, c.url).empty(), c.proxied);
  }
}

TEST(ProxyEnvironmentTest, SchemeDecidesTheVariable) {
  ProxyEnvironment only_http{"http://p:1", "", ""};
  EXPECT_EQ(ProxyFor(only_http, "http://api.test/"), "http://p:1");
  EXPECT_EQ(ProxyFor(only_http, "https://api.test/"), "");
  ProxyEnvironment only_https{"", "https://p:2", ""};
  EXPECT_EQ(ProxyFor(only_https, "http://api.test/"), "");
  EXPECT_EQ(ProxyFor(only_https, "https://api.test/"), "https://p:2");
  ProxyEnvironment socks{"socks5://p:3", "", ""};
  EXPECT_EQ(ProxyFor(socks, "http://api.test/"), "socks5://p:3");
}

}  // namespace
}  // namespace quaylock::client
