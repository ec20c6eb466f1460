// The one path splitter and pattern matcher that every sandbox route goes through.

#include "sandbox/routes/route.h"

#include <gtest/gtest.h>

namespace quaylock::sandbox {
namespace {

using Segments = std::vector<std::string>;

TEST(SplitPath, DecodesEachSegmentAfterSplitting) {
  const struct {
    std::string_view path;
    Segments want;
  } cases[] = {
      {"reservations", {"reservations"}},
      {"reservations/res-1/dropoffs", {"reservations", "res-1", "dropoffs"}},
      {"", {""}},
      {"reservations//pickups", {"reservations", "", "pickups"}},
      {"machines/", {"machines", ""}},
      // An encoded slash stays inside its segment.
      {"reservations/a%2Fb", {"reservations", "a/b"}},
      {"reservations/a%2fb%20c/x", {"reservations", "a/b c", "x"}},
      {"%5Fsandbox/caf%C3%A9", {"_sandbox", "caf\xC3\xA9"}},
      {"a+b", {"a+b"}},  // '+' is a space in queries only
  };
  for (const auto& c : cases) {
    Result<Segments> got = SplitPath(c.path);
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.path;
  }
}

TEST(SplitPath, RefusesMalformedEscapesWithA400) {
  for (std::string_view path : {"res%zz", "reservations/res%", "reservations/res%4", "a/%G1/b",
                                "_sandbox/machines/m%2", "%/x"}) {
    Result<Segments> got = SplitPath(path);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(StatusOf(got.error()), 400) << path;
    EXPECT_EQ(got.error().message(), "malformed percent-encoding in path") << path;
  }
}

TEST(MatchPattern, FitsWholePathsAndHandsOverTheStarSegments) {
  const struct {
    std::string_view pattern;
    Segments segments;
    std::optional<Segments> want;
  } cases[] = {
      {"echo", {"echo"}, Segments{}},
      {"", {""}, Segments{}},
      {"machines/*", {"machines", "m-1"}, Segments{"m-1"}},
      {"machines/*", {"machines", "a/b"}, Segments{"a/b"}},
      {"machines/*/cells/*/block", {"machines", "m", "cells", "c", "block"}, Segments{"m", "c"}},
      {"machines/*", {"machines"}, std::nullopt},
      {"machines/*", {"machines", "m", "x"}, std::nullopt},
      {"machines/search", {"machines", "other"}, std::nullopt},
      {"", {"_sandbox", ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchPattern(c.pattern, c.segments), c.want) << c.pattern;
  }
}

}  // namespace
}  // namespace quaylock::sandbox
