/*
 * Pins down the accepted spellings, the resulting values and the exact error texts of the flag
 * parsers, and the layout of formatted doubles. Most tests walk a table of inputs and stream the
 * input into the assertion, so a failure names the row that broke. Error texts are compared whole,
 * which means a change of wording in the parsers has to be made here too.
 */
#include "cli/flag_value.h"

#include <cmath>
#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(ParseBoolTest, AcceptsTheSixSpellingsOfEachValue) {
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(s), true) << s;
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(s), false) << s;
  // Matching is exact: mixed case such as "tRUE" and a leading space are refused, not normalised.
  for (const char* s : {"", "yes", "tRUE", "2", " true", "on"}) {
    auto r = ParseBool(s);
    ASSERT_FALSE(r) << s;
    EXPECT_EQ(r.error().message(), "strconv.ParseBool: parsing \"" + std::string(s) + "\": invalid syntax");
  }
}

// The table covers each base with and without a sign. "030" is octal, 3 * 8 = 24, and "0_7" shows
// that the leading zero counts as a digit an underscore may follow. The last rows hold both ends
// of the int64_t range, in decimal and in hex.
TEST(ParseIntTest, AcceptsPrefixesSignsAndUnderscores) {
  const struct {
    const char* in;
    int64_t want;
  } cases[] = {
      {"0", 0},          {"42", 42},          {"+42", 42},          {"-42", -42},
      {"030", 24},       {"-030", -24},       {"0o17", 15},         {"0O17", 15},
      {"0x1f", 31},      {"0X1F", 31},        {"-0x10", -16},       {"0b101", 5},
      {"0B11", 3},       {"1_000", 1000},     {"0x_1F", 31},        {"0_7", 7},
      {"0b1_0", 2},      {"00", 0},
      {"9223372036854775807", INT64_MAX},     {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},      {"-0x8000000000000000", INT64_MIN},
  };
  for (const auto& c : cases) {
    auto r = ParseInt(c.in);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(r) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

// The range rows start one past each limit. "08" fails since 8 is no octal digit, and "1e3"
// because integers take no exponent.
TEST(ParseIntTest, RejectsWithTheReason) {
  const struct {
    const char* in;
    const char* why;
  } cases[] = {
      {"", "invalid syntax"},       {"-", "invalid syntax"},      {"+", "invalid syntax"},
      {"08", "invalid syntax"},     {"0x", "invalid syntax"},     {"0b2", "invalid syntax"},
      {"1.5", "invalid syntax"},    {"1e3", "invalid syntax"},    {"abc", "invalid syntax"},
      {" 1", "invalid syntax"},     {"--1", "invalid syntax"},    {"1__0", "invalid syntax"},
      {"_1", "invalid syntax"},     {"1_", "invalid syntax"},     {"0x1F_", "invalid syntax"},
      {"0x__1", "invalid syntax"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"0x10000000000000000", "value out of range"},
      {"99999999999999999999", "value out of range"},
      // A syntax error anywhere wins over the overflow before it.
      {"99999999999999999999x", "invalid syntax"},
      {"99999999999999999999_", "invalid syntax"},
  };
  for (const auto& c : cases) {
    auto r = ParseInt(c.in);
    ASSERT_FALSE(r) << c.in;
    // Plain concatenation matches the quoted text because no input in this table has a character
    // that needs escaping.
    EXPECT_EQ(r.error().message(), "strconv.ParseInt: parsing \"" + std::string(c.in) + "\": " + c.why);
  }
}

// Comparison is exact, which works because each expected literal is the double nearest to the
// text. "0x1.8p1" is 1.5 * 2 = 3, and "007" is decimal 7, unlike in ParseInt where a leading zero
// means octal.
TEST(ParseFloatTest, AcceptsDecimalHexAndSpecialForms) {
  const struct {
    const char* in;
    double want;
  } cases[] = {
      {"0", 0},           {"1.5", 1.5},        {"-2.25", -2.25},   {"+3", 3},
      {".5", 0.5},        {"5.", 5},           {"1e3", 1000},      {"1E+3", 1000},
      {"2.5e-3", 0.0025}, {"1_000.5", 1000.5}, {"1e1_0", 1e10},    {"0x1p-2", 0.25},
      {"0x1.8p1", 3},     {"0X1P4", 16},       {"-0x_1p0", -1},    {"0x.8p1", 1},
      {"1e-400", 0},      {"007", 7},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    auto r = ParseFloat(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
  // Infinity needs a check of its sign as well, since isinf accepts both.
  for (const char* s : {"inf", "+Inf", "INFINITY", "infinity", "+iNfInItY"}) {
    auto r = ParseFloat(s);
    ASSERT_TRUE(r) << s;
    EXPECT_TRUE(std::isinf(*r) && *r > 0) << s;
  }
  for (const char* s : {"-inf", "-Infinity"}) {
    auto r = ParseFloat(s);
    ASSERT_TRUE(r) << s;
    EXPECT_TRUE(std::isinf(*r) && *r < 0) << s;
  }
  for (const char* s : {"nan", "NaN", "NAN"}) {
    auto r = ParseFloat(s);
    ASSERT_TRUE(r) << s;
    // NaN compares unequal even to itself, so EXPECT_EQ could not be used here.
    EXPECT_TRUE(std::isnan(*r)) << s;
  }
}

// "0x1" and "0x1e3" lack the binary exponent, while "1p3" has one without the hex prefix. A sign
// before nan is refused although it is allowed before inf.
TEST(ParseFloatTest, RejectsWithTheReason) {
  const struct {
    const char* in;
    const char* why;
  } cases[] = {
      {"", "invalid syntax"},      {".", "invalid syntax"},     {"e3", "invalid syntax"},
      {"1e", "invalid syntax"},    {"1e+", "invalid syntax"},   {"1.2.3", "invalid syntax"},
      {"0x1", "invalid syntax"},   {"0x1e3", "invalid syntax"}, {"0x", "invalid syntax"},
      {"1_e3", "invalid syntax"},  {"_1.5", "invalid syntax"},  {"1.5_", "invalid syntax"},
      {"1__0", "invalid syntax"},  {"-nan", "invalid syntax"},  {"+nan", "invalid syntax"},
      {"infinit", "invalid syntax"}, {"infx", "invalid syntax"}, {"1.5 ", "invalid syntax"},
      {"0b1", "invalid syntax"},   {"1p3", "invalid syntax"},
      {"1e309", "value out of range"},
      {"-1e309", "value out of range"},
      {"0x1p1024", "value out of range"},
      {"1.8e308", "value out of range"},
  };
  for (const auto& c : cases) {
    auto r = ParseFloat(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message(), "strconv.ParseFloat: parsing \"" + std::string(c.in) + "\": " + c.why);
  }
}

// The quote and the newline must appear escaped, which keeps the message on one line.
TEST(ParseFloatTest, QuotesTheValueInTheReason) {
  auto r = ParseFloat("a\"b\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), R"(strconv.ParseFloat: parsing "a\"b\n": invalid syntax)");
}

// The rows on either side of the switch to exponent form matter most: 123456 and 0.0001 stay
// plain, 1e6 and 0.00001 do not. Negative zero keeps its sign.
TEST(FormatFloatTest, WritesTheShortestFormThatReadsBack) {
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {100, "100"},
      {HUGE_VAL, "+Inf"},
      {-HUGE_VAL, "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace cli
