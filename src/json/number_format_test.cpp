/*
 * Checks FormatFloat in two ways: a table of chosen values with their exact text, and a round trip
 * of random doubles through std::from_chars. The table pins both edges of the plain decimal range;
 * the round trip shows that no precision is lost and that the text is also valid JSON.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"

namespace json {
namespace {

TEST(FormatFloat, ShortestFormLaidOutByMagnitude) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {300, "300"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {2000, "2000"},
      {0.1, "0.1"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e20, "100000000000000000000"},
      {999999999999999999999.0, "1e+21"},  // rounds to 1e21 as a double
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {9.99999e-7, "9.99999e-7"},
      {-2.5e+300, "-2.5e+300"},
      {1e100, "1e+100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.v), c.text) << c.text;
}

TEST(FormatFloat, ReadsBackExactly) {
  // Random bit patterns cover every exponent; each text must parse back to the same double.
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Infinities and NaN break the precondition of FormatFloat, so these patterns are skipped.
    if (!std::isfinite(v)) continue;
    std::string text = FormatFloat(v);
    double back = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    // Without this, a text with a readable prefix and stray bytes after it would pass.
    ASSERT_EQ(end, text.data() + text.size()) << text;
    // Compares bytes because == would accept 0 for -0.
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    ASSERT_TRUE(Validate(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace json
