#include "client/redirect.h"

#include <gtest/gtest.h>

namespace quaylock::client {
namespace {

URL Parse(std::string_view s) {
  auto u = ParseURL(s);
  EXPECT_TRUE(u) << s;
  return u ? *u : URL{};
}

TEST(RedirectTest, NextHopTable) {
  const URL origin = Parse("https://API.example.com:8443/v1/x");
  const std::string_view body = R"({"n":1})";
  const struct {
    std::string method;
    int status;
    std::string target;
    std::string want_method;
    bool body_kept;
    bool key;
  } cases[] = {
      {"POST", 301, "https://api.example.com/y", "GET", false, true},
      {"POST", 302, "https://api.example.com:9/y", "GET", false, true},  // port ignored
      {"POST", 303, "https://api.example.com/y", "GET", false, true},
      {"POST", 307, "https://api.example.com/y", "POST", true, true},
      {"POST", 308, "https://api.example.com/y", "POST", true, true},
      {"GET", 301, "https://api.example.com/y", "GET", false, true},
      {"PUT", 302, "https://api.example.com/y", "PUT", true, true},  // only POST changes
      {"PUT", 303, "https://api.example.com/y", "GET", false, true},
      {"HEAD", 303, "https://api.example.com/y", "HEAD", false, true},
      {"GET", 302, "https://other.example.com/y", "GET", false, false},
      {"GET", 302, "https://api.example.com.evil/y", "GET", false, false},
      {"POST", 307, "http://api.example.com/y", "POST", true, false},  // never down to http
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status) + " " + c.target);
    std::optional<std::string_view> b;
    if (c.method != "GET" && c.method != "HEAD") b = body;
    Hop first = FirstHop(c.method, origin, b);
    EXPECT_TRUE(first.send_key);
    Hop next = NextHop(first, c.status, Parse(c.target), origin);
    EXPECT_EQ(next.method, c.want_method);
    EXPECT_EQ(next.body.has_value(), c.body_kept);
    if (c.body_kept) {
      EXPECT_EQ(*next.body, body);
    }
    EXPECT_EQ(next.url.String(), c.target);
    EXPECT_EQ(next.send_key, c.key);
  }
}

TEST(RedirectTest, TheKeyStaysAwayOnceItLeft) {
  const URL origin = Parse("http://127.0.0.1:8080/a");
  Hop hop = FirstHop("GET", origin, std::nullopt);
  hop = NextHop(hop, 302, Parse("http://localhost:8080/b"), origin);
  EXPECT_FALSE(hop.send_key);
  // Back on the origin host, the key goes along again.
  hop = NextHop(hop, 302, Parse("http://127.0.0.1:8080/c"), origin);
  EXPECT_TRUE(hop.send_key);
}

}  // namespace
}  // namespace quaylock::client
