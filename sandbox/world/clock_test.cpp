#include "sandbox/world/clock.h"

#include <gtest/gtest.h>

namespace quaylock::sandbox {
namespace {

TEST(WorldClock, FollowsRealTimeOrStandsStillAndOnlyMovesForward) {
  int64_t real = 1000;
  WorldClock running([&] { return real; });
  EXPECT_FALSE(running.frozen());
  real = 1010;
  EXPECT_EQ(running.Now(), 1010);
  EXPECT_EQ(running.Advance(60), 1070);
  real = 1011;
  EXPECT_EQ(running.Now(), 1071) << "moved ahead, it keeps running from there";

  WorldClock still([&] { return real; }, 5000);
  EXPECT_TRUE(still.frozen());
  real = 9999;
  EXPECT_EQ(still.Now(), 5000);
  EXPECT_EQ(still.Advance(30), 5030);
  EXPECT_TRUE(still.frozen());

  // A running clock kept ahead of real time stays ahead; one kept behind it catches up.
  running.Restore(real + 120, false);
  EXPECT_EQ(running.Now(), real + 120);
  running.Restore(real - 500, false);
  EXPECT_EQ(running.Now(), real);
  running.Restore(42, true);
  EXPECT_EQ(running.Now(), 42);
}

}  // namespace
}  // namespace quaylock::sandbox
