#include "base/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

// The calendar of the standard library as the reference: the date and time of `s`.
std::string Reference(int64_t s) {
  using namespace std::chrono;
  const sys_seconds t{seconds{s}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

TEST(Rfc3339, FormatsAndReadsBackEveryInstantAsTheCalendarHasIt) {
  std::mt19937_64 rng(7);
  // 1600 to 2400: leap centuries and the years before 1970 included.
  std::uniform_int_distribution<int64_t> instant(-11676096000, 13569465600);
  std::vector<int64_t> cases = {0, -1, 86399, 86400, 951782400 /* 2000-02-29 */, 4107542400 /* 2100-03-01 */};
  for (int i = 0; i < 20000; ++i) cases.push_back(instant(rng));
  for (int64_t s : cases) {
    const std::string text = base::Rfc3339(s);
    ASSERT_EQ(text, Reference(s)) << s;
    ASSERT_EQ(base::ParseRfc3339(text), s) << text;
  }
}

TEST(Rfc3339, MillisecondsRoundTrip) {
  EXPECT_EQ(base::Rfc3339Millis(1798836781123), "2027-01-01T20:53:01.123Z");
  EXPECT_EQ(base::Rfc3339Millis(1798836781005), "2027-01-01T20:53:01.005Z");
  EXPECT_EQ(base::Rfc3339Millis(-1), "1969-12-31T23:59:59.999Z");
  for (int64_t ms : {int64_t{0}, int64_t{-1}, int64_t{1798836781123}, int64_t{-86400001}}) {
    EXPECT_EQ(base::ParseRfc3339Millis(base::Rfc3339Millis(ms)), ms);
  }
}

TEST(Rfc3339, ReadsWhatTheFormatAllowsAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {"2030-01-01T00:00:00Z", 1893456000000},
      {"2030-01-01t00:00:00z", 1893456000000},
      {"2030-01-01T02:00:00+02:00", 1893456000000},
      {"2029-12-31T23:30:00-00:30", 1893456000000},
      {"2030-01-01T00:00:00.5Z", 1893456000500},
      {"2030-01-01T00:00:00.123456Z", 1893456000123},
      {"2028-02-29T00:00:00Z", 1835395200000},
      {"2027-02-29T00:00:00Z", std::nullopt},  // not a leap year
      {"2030-04-31T00:00:00Z", std::nullopt},
      {"2030-13-01T00:00:00Z", std::nullopt},
      {"2030-01-01T24:00:00Z", std::nullopt},
      {"2030-01-01T00:00:00", std::nullopt},
      {"2030-01-01T00:00:00.Z", std::nullopt},
      {"2030-01-01T00:00:00+0200", std::nullopt},
      {"2030-01-01 00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::ParseRfc3339Millis(c.text), c.ms) << c.text;
  }
  // Whole seconds only where a second is the unit.
  EXPECT_EQ(base::ParseRfc3339("2030-01-01T00:00:00.5Z"), std::nullopt);
  EXPECT_EQ(base::ParseRfc3339("2030-01-01T02:00:00+02:00"), 1893456000);
}

}  // namespace
