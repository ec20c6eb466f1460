#include "client/duration.h"

#include <gtest/gtest.h>

namespace quaylock::client {
namespace {

TEST(DurationTest, CompactForm) {
  using namespace std::chrono;
  const struct {
    nanoseconds d;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(1500), "1.5\xC2\xB5s"},
      {milliseconds(200), "200ms"},
      {microseconds(1500), "1.5ms"},
      {milliseconds(1600), "1.6s"},
      {seconds(30), "30s"},
      {milliseconds(102400), "1m42.4s"},
      {minutes(90), "1h30m0s"},
      {hours(2) + nanoseconds(1), "2h0m0.000000001s"},
      {milliseconds(-300), "-300ms"},
      {nanoseconds::max(), "2562047h47m16.854775807s"},
      {nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.text);
}

}  // namespace
}  // namespace quaylock::client
