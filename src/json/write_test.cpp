/*
 * Pins the exact bytes produced by AppendQuoted and Writer, and checks that their output suits the
 * rest of the JSON module. Strings are tested alone first, then whole documents built by chained
 * Writer calls and taken out with Finish. The last tests feed the output to Indent, Validate and
 * Parse, so writer and readers are held to the same idea of JSON.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"

namespace json {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

TEST(AppendQuoted, EscapesByOneFixedRule) {
  const struct {
    // std::string, because the row of control characters begins with a NUL and needs its explicit
    // length of 4.
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain / text ~ \x7f", "\"plain / text ~ \x7f\""},
      {"\" \\", R"("\" \\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"<a & b>", R"("\u003ca \u0026 b\u003e")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xe2\x80\xa7\xe2\x80\xaa", "\"\xe2\x80\xa7\xe2\x80\xaa\""},  // their neighbours are plain
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\""},
      // Each byte of an invalid sequence becomes one \ufffd.
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\x80", R"("\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                     // overlong '/'
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},           // overlong, three bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},           // surrogate U+D800 in UTF-8
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                     // truncated at the end
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},                   // truncated in the middle
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
      {"\xc3\xc3\xa9", "\"\\ufffd\xc3\xa9\""},               // a bad lead, then a good pair
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.out) << c.in;
}

TEST(Writer, WritesCompactInTheOrderGiven) {
  Writer w;
  // Covers the places where a comma could go wrong: after a key, after an empty container, and
  // after closing a nested one. Keys are escaped like strings, as k<> shows.
  w.BeginObject()
      .Key("machine_id").String("m-1")
      .Key("n").Int(-42)
      .Key("big").Int(std::numeric_limits<int64_t>::min())
      .Key("w").Float(2.5)
      .Key("ok").Bool(true)
      .Key("no").Bool(false)
      .Key("nil").Null()
      .Key("list").BeginArray().Int(1).BeginObject().EndObject().BeginArray().EndArray()
      .String("<").EndArray()
      .Key("nested").BeginObject().Key("a").Float(300).EndObject()
      .Key("k<>").Float(1e21)
      .EndObject();
  auto out = std::move(w).Finish();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  // Floats take their shortest form: 300 has no fraction, while 1e21 is written with an exponent
  // and an explicit plus sign.
  EXPECT_EQ(*out,
            R"({"machine_id":"m-1","n":-42,"big":-9223372036854775808,"w":2.5,"ok":true,)"
            R"("no":false,"nil":null,"list":[1,{},[],"\u003c"],"nested":{"a":300},)"
            R"("k\u003c\u003e":1e+21})");

  // An array without elements and a lone top-level scalar must both come out without a comma.
  Writer empty;
  empty.BeginArray().EndArray();
  EXPECT_EQ(std::move(empty).Finish().value(), "[]");
  Writer scalar;
  scalar.String("x");
  EXPECT_EQ(std::move(scalar).Finish().value(), R"("x")");
}

// A bad number does not break the chain. The calls after it are still accepted, and the error
// comes out only at Finish, in place of the text.
TEST(Writer, RefusesNonFiniteNumbers) {
  const struct {
    double v;
    const char* message;
  } cases[] = {
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.BeginObject().Key("a").Float(c.v).Key("b").Int(1).EndObject();
    auto out = std::move(w).Finish();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), c.message);
  }
  // The first failure is the one reported.
  Writer w;
  // NaN comes before the infinity, so a writer that kept the latest error would report -Inf here.
  w.BeginArray().Float(NAN).Float(-INFINITY).EndArray();
  EXPECT_EQ(std::move(w).Finish().error().message(), "json: unsupported value: NaN");
}

TEST(Writer, ComposesWithIndentForThePrintedForm) {
  // How the program prints its own records: compact first, then laid out.
  Writer w;
  // The two floats lie on either side of the switch in notation: 0.000001 is written out, 1e-7
  // gets an exponent.
  w.BeginObject()
      .Key("message").String("Hi <there> & \"you\"\n")
      .Key("values").BeginArray().Float(0.000001).Float(1e-7).EndArray()
      .Key("empty").BeginObject().EndObject()
      .EndObject();
  auto compact = std::move(w).Finish();
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(Indent(*compact).value(),
            "{\n"
            "  \"message\": \"Hi \\u003cthere\\u003e \\u0026 \\\"you\\\"\\n\",\n"
            "  \"values\": [\n"
            "    0.000001,\n"
            "    1e-7\n"
            "  ],\n"
            "  \"empty\": {}\n"
            "}");

  Writer echo;
  echo.BeginObject().Key("message").String("").EndObject();
  EXPECT_EQ(Indent(std::move(echo).Finish().value()).value(), "{\n  \"message\": \"\"\n}");
}

TEST(Writer, StringsReadBackAsTheirUtf8Sanitised) {
  // Whatever bytes go in, the output is valid JSON that reads back as the same text with each
  // invalid byte replaced.
  const std::string fffd = "\xef\xbf\xbd";
  std::string all, all_read;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // The 128 ASCII bytes read back unchanged, control characters, quote and backslash included,
  // because Parse undoes their escapes.
  all_read = all.substr(0, 128);
  // The continuation bytes 0x80 to 0xBF come before any lead byte, and each byte from 0xC0 up is
  // followed by another such byte or by the end. That makes 128 replacements.
  for (int b = 128; b < 256; ++b) all_read += fffd;  // no two of them form a sequence
  // In the second row U+2028 is written as an escape but reads back as its own three bytes, while
  // ED BF BF, an encoded surrogate, turns into three replacements.
  const struct {
    std::string in, read;
  } cases[] = {
      {all, all_read},
      {"\xe2\x80\xa8\xed\xbf\xbf\xf0\x9f\x98\x80",
       "\xe2\x80\xa8" + fffd + fffd + fffd + "\xf0\x9f\x98\x80"},
      {"a\"b\\c</", "a\"b\\c</"},
  };
  for (const auto& c : cases) {
    std::string q = Quoted(c.in);
    // Checked first, because value() on a failed Parse would throw and hide which string was at
    // fault.
    ASSERT_TRUE(Validate(q).has_value()) << q;
    EXPECT_EQ(Parse(q).value().text, c.read);
  }
}

}  // namespace
}  // namespace json
