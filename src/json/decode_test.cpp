/*
 * Checks how JSON objects land in C++ records through a table of fields. The main test decodes
 * each text into a fresh record and compares both the error message and the complete record, so
 * partial fills after an error are checked too. Two smaller tests cover what that comparison does
 * not show: the sign of zero, and the choice between keys that differ in case alone.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"

namespace json {
namespace {

// The non-empty default name reveals whether a null or a missing member overwrote it.
struct Packaging {
  std::string name = "keep";
  double weight = 0;
  bool operator==(const Packaging&) const = default;
};

// api_key starts as "old", so a rejected value that still reached the field would show up as a
// difference.
struct Record {
  std::string api_key = "old";
  std::string api_url;
  int64_t status_code = 0;
  double width = 0;
  bool cooling = false;
  Packaging packaging;
  bool operator==(const Record&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints records with it when a comparison
// fails.
void PrintTo(const Record& r, std::ostream* os) {
  *os << "{api_key=" << r.api_key << " api_url=" << r.api_url << " status_code=" << r.status_code
      << " width=" << r.width << " cooling=" << r.cooling << " packaging={" << r.packaging.name
      << " " << r.packaging.weight << "}}";
}

// The returned table holds pointers into r, so r must outlive it. The names given to Fields are
// what error messages show as the type: PackagingInfo here, not the name of the struct.
Fields FieldsOf(Record& r) {
  return Fields("Record")
      .String("api_key", &r.api_key)
      .String("api_url", &r.api_url)
      .Int64("status_code", &r.status_code)
      .Float64("width", &r.width)
      .Bool("cooling_required", &r.cooling)
      .Object("packaging", Fields("PackagingInfo")
                               .String("name", &r.packaging.name)
                               .Float64("weight", &r.packaging.weight));
}

// `change` edits a default Record into the expected one.
template <class F>
Record With(F change) {
  // Starting from the defaults, a row states just what should change; a member it does not mention
  // is thereby expected to stay as it was.
  Record r;
  change(r);
  return r;
}

TEST(Decode, FillsRecordsByTheReadingRules) {
  const struct {
    std::string json;
    // For the width row -0.00001e400 the size is 1e395, above the double limit of about 1.8e308,
    // so zeros after the point must not make it pass for an underflow.
    Record want;
    // Offsets in syntax errors count bytes from 0: in the row whose api_url has no value, the
    // closing brace is byte 25.
    std::string error = "";  // empty: success
  } cases[] = {
      {R"({"api_key":"k","api_url":"u"})", With([](Record& r) { r.api_key = "k", r.api_url = "u"; })},
      {"{}", Record{}},
      // Matching: exact, case-insensitive, after unescaping, Unicode folds onto k and s.
      {R"({"API_KEY":"k","Api_Url":"u"})", With([](Record& r) { r.api_key = "k", r.api_url = "u"; })},
      {R"({"api\u005fkey":"k"})", With([](Record& r) { r.api_key = "k"; })},
      {R"({"api_\u212Aey":"k"})", With([](Record& r) { r.api_key = "k"; })},
      {"{\"API_\xe2\x84\xaa" "EY\":\"k\"}", With([](Record& r) { r.api_key = "k"; })},
      {R"({"\u017Ftatus_code":7})", With([](Record& r) { r.status_code = 7; })},
      {R"({"apikey":"k","api_key ":"k","APIKey":"k"})", Record{}},
      // Unknown members are skipped whatever they hold; null changes nothing; later wins.
      {R"({"x":[1,{"api_key":"no"},[[]]],"api_url":"u","y":{"a":{"b":"c"}},"z":"\""})",
       With([](Record& r) { r.api_url = "u"; })},
      {R"({"api_key":null,"packaging":null})", Record{}},
      {R"({"api_key":"a","API_KEY":"b"})", With([](Record& r) { r.api_key = "b"; })},
      {R"({"api_key":"a\u003cb\ud800"})", With([](Record& r) { r.api_key = "a<b\xef\xbf\xbd"; })},
      // Integers: whole numbers within int64 only.
      {R"({"status_code":-0})", Record{}},
      {R"({"status_code":-9223372036854775808})",
       With([](Record& r) { r.status_code = std::numeric_limits<int64_t>::min(); })},
      {R"({"status_code":9223372036854775807})",
       With([](Record& r) { r.status_code = std::numeric_limits<int64_t>::max(); })},
      {R"({"status_code":9223372036854775808})", Record{},
       R"(json: cannot unmarshal number 9223372036854775808 into field "status_code" of type int64)"},
      {R"({"status_code":1.5})", Record{},
       R"(json: cannot unmarshal number 1.5 into field "status_code" of type int64)"},
      {R"({"status_code":1e2})", Record{},
       R"(json: cannot unmarshal number 1e2 into field "status_code" of type int64)"},
      {R"({"status_code":1.0})", Record{},
       R"(json: cannot unmarshal number 1.0 into field "status_code" of type int64)"},
      // Floats: anything within the double range; underflow is zero, overflow an error.
      {R"({"width":1E+2})", With([](Record& r) { r.width = 100; })},
      {R"({"width":2.50})", With([](Record& r) { r.width = 2.5; })},
      {R"({"width":1.7976931348623157e308})",
       With([](Record& r) { r.width = std::numeric_limits<double>::max(); })},
      {R"({"width":1e-400})", Record{}},
      {R"({"width":1e400})", Record{},
       R"(json: cannot unmarshal number 1e400 into field "width" of type float64)"},
      {R"({"width":-0.00001e400})", Record{},
       R"(json: cannot unmarshal number -0.00001e400 into field "width" of type float64)"},
      // Wrong kinds name the member and the type.
      {R"({"api_key":5})", Record{},
       R"(json: cannot unmarshal number into field "api_key" of type string)"},
      {R"({"api_key":{}})", Record{},
       R"(json: cannot unmarshal object into field "api_key" of type string)"},
      {R"({"cooling_required":1})", Record{},
       R"(json: cannot unmarshal number into field "cooling_required" of type bool)"},
      {R"({"status_code":"5"})", Record{},
       R"(json: cannot unmarshal string into field "status_code" of type int64)"},
      {R"({"width":true})", Record{},
       R"(json: cannot unmarshal bool into field "width" of type float64)"},
      {R"({"packaging":[]})", Record{},
       R"(json: cannot unmarshal array into field "packaging" of type PackagingInfo)"},
      // A type error does not stop the other fields; the first error is the one returned.
      {R"({"api_key":1,"api_url":"u","status_code":"x","cooling_required":true})",
       With([](Record& r) { r.api_url = "u", r.cooling = true; }),
       R"(json: cannot unmarshal number into field "api_key" of type string)"},
      // Nested records fill by the same rules.
      {R"({"packaging":{"name":"box","WEIGHT":2.5,"depth_cm":1}})",
       With([](Record& r) { r.packaging = {"box", 2.5}; })},
      {R"({"packaging":{"weight":"heavy","name":"box"},"width":3})",
       With([](Record& r) { r.packaging.name = "box", r.width = 3; }),
       R"(json: cannot unmarshal string into field "packaging.weight" of type float64)"},
      // Top level: null fills nothing, other non-objects are errors.
      {" null ", Record{}},
      {"[]", Record{}, "json: cannot unmarshal array into value of type Record"},
      {"\"x\"", Record{}, "json: cannot unmarshal string into value of type Record"},
      {"42", Record{}, "json: cannot unmarshal number into value of type Record"},
      {"true", Record{}, "json: cannot unmarshal bool into value of type Record"},
      // A syntax error fills nothing, even members before the fault.
      {R"({"api_key":"k","api_url":})", Record{},
       "invalid character '}' looking for beginning of value at offset 25"},
      {"", Record{}, "unexpected end of JSON input"},
      {"\xef\xbb\xbf{}", Record{},
       "invalid character U+FEFF looking for beginning of value at offset 0"},
  };
  for (const auto& c : cases) {
    // A fresh record per row keeps one case's values out of the next.
    Record got;
    auto r = Decode(c.json, FieldsOf(got));
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.json << ": " << r.error().message();
    } else {
      EXPECT_FALSE(r.has_value()) << c.json;
      // EXPECT_FALSE does not end the test, and error() may be read only when r holds one.
      if (!r) {
        EXPECT_EQ(r.error().message(), c.error) << c.json;
      }
    }
    // Runs for failing rows too. After a syntax error the record must equal the defaults; after a
    // type error the other fields must be filled, so with api_key 1 and status_code "x", api_url
    // is still "u" and cooling true.
    EXPECT_EQ(got, c.want) << c.json;
  }
}

// Separate from the table because -0.0 == 0.0, so comparing records would pass with the sign lost.
// -0 parses directly to negative zero, while -1e-400 is out of range and takes the branch that
// picks a signed zero.
TEST(Decode, NegativeZeroAndUnderflowKeepTheirSign) {
  // Starts at 1 so that a decode which stored nothing fails the check.
  double w = 1;
  Fields f("R");
  f.Float64("w", &w);
  ASSERT_TRUE(Decode(R"({"w":-0})", f).has_value());
  EXPECT_TRUE(w == 0 && std::signbit(w));
  // Back to 1, or the negative zero left by the first decode would satisfy the second check.
  w = 1;
  ASSERT_TRUE(Decode(R"({"w":-1e-400})", f).has_value());
  EXPECT_TRUE(w == 0 && std::signbit(w));
}

TEST(Decode, PrefersAnExactKeyOverACaseInsensitiveOne) {
  std::string lower, upper;
  Fields f("R");
  f.String("id", &lower).String("ID", &upper);
  // If the first matching pass ignored case, "ID" would land in lower, be overwritten by "b", and
  // leave upper empty.
  ASSERT_TRUE(Decode(R"({"ID":"a","id":"b"})", f).has_value());
  EXPECT_EQ(lower, "b");
  EXPECT_EQ(upper, "a");
  // No exact match: the first field that matches without regard to case.
  ASSERT_TRUE(Decode(R"({"Id":"c"})", f).has_value());
  // "Id" equals neither key exactly, so registration order decides and lower takes it; upper still
  // holds "a" from the first decode.
  EXPECT_EQ(lower, "c");
  EXPECT_EQ(upper, "a");
}

}  // namespace
}  // namespace json
