#include "base/resolver_timing.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ResolverTiming, ReadsGlibcsOptionsWithTheEnvironmentWinning) {
  struct Case {
    const char* conf;
    const char* env;
    int timeout_ms, attempts;
  } cases[] = {
      {"", "", 5000, 2},                                                  // glibc's defaults
      {"nameserver 127.0.0.1\noptions timeout:2 attempts:1\n", "", 2000, 1},
      {"options timeout:2\noptions\tattempts:3 rotate\n", "", 2000, 3},   // several lines add up
      {"options timeout:2 attempts:1\n", "attempts:4", 2000, 4},          // RES_OPTIONS wins
      {"options timeout:99 attempts:0\n", "", 30000, 1},                  // glibc's bounds
      {"#options timeout:1\noptionsx timeout:1\noptions timeout:x\n", "", 5000, 2},
  };
  for (const Case& c : cases) {
    const ResolverTiming t = ResolverTiming::Parse(c.conf, c.env);
    EXPECT_EQ(t.timeout_ms, c.timeout_ms) << c.conf << " / " << c.env;
    EXPECT_EQ(t.attempts, c.attempts) << c.conf << " / " << c.env;
  }
}

}  // namespace
}  // namespace base
