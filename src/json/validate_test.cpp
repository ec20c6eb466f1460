/*
 * Pins the JSON syntax check from outside, through Validate and RawValue: what is accepted, the
 * exact text and byte offset of errors, the nesting limit and the trimming of outer whitespace.
 * Most tests run a table of inputs through one loop and stream the input into the failure message,
 * so a broken row can be told from its neighbours. Messages are compared whole, so a change of
 * wording in the scanner shows up here.
 */
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"

namespace json {
namespace {

// Acceptance is a matter of grammar alone. 1e400 passes although no double can hold it, and an
// object may repeat a key.
TEST(Validate, AcceptsOneValueWithSurroundingWhitespace) {
  const std::string cases[] = {
      "0", "-0", "-0.0e-0", "1E+2", "123.456e789", "1e400", "-1e-400",
      "true", "false", "null", "\"\"", "[]", "{}",
      " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } } \t\r\n",
      R"("\" \\ \/ \b \f \n \r \t \u00e9 \uD83D\uDE00")",
      R"(["\ud800", "\udc00x", "\uDBFF\uDBFF"])",    // lone surrogates are syntax, not errors
      "\"\xff\xfe \xc0\xaf \xed\xa0\x80 \xe2\x82\"",  // invalid UTF-8 likewise
      "\"\x7f \xc3\xa9 \xf0\x9f\x98\x80\"",
      R"({"a":1,"a":2})",
  };
  for (const auto& text : cases) {
    // The streamed operands are evaluated only when the expectation fails, so error() is not
    // called on a result that holds a value.
    EXPECT_TRUE(Validate(text).has_value()) << text << ": " << Validate(text).error().message();
  }
}

// Offsets are zero-based byte counts of the offending character. In {"abc" 1} the brace is byte 0,
// the key with its quotes bytes 1 to 5 and the space byte 6, so the 1 is reported at 7. Input that
// ends too early gets one fixed message without an offset. In 01 the zero is already a complete
// number, which makes the 1 a character after the top-level value.
TEST(Validate, ReportsWhatAndWhere) {
  const struct {
    // A std::string rather than a pointer, because the last row holds a NUL: built with length 4,
    // it keeps that byte at offset 3. Literals such as "\xc2\xa0" "1" are split because a hex
    // escape would otherwise take the following digit into itself.
    std::string text;
    std::string message;
  } cases[] = {
      // Blank, empty, or ending inside a value.
      {"", "unexpected end of JSON input"},
      {" \t\r\n", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"{\"a\"", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"{\"a\":1,", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"\"\\", "unexpected end of JSON input"},
      {"\"\\u12", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1e", "unexpected end of JSON input"},
      {"1e-", "unexpected end of JSON input"},
      // Structure.
      {"  x", "invalid character 'x' looking for beginning of value at offset 2"},
      {"{\"abc\" 1}", "invalid character '1' after object key at offset 7"},
      {"[1,2]a", "invalid character 'a' after top-level value at offset 5"},
      {"1 2", "invalid character '2' after top-level value at offset 2"},
      {"01", "invalid character '1' after top-level value at offset 1"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair at offset 7"},
      {"[1 2]", "invalid character '2' after array element at offset 3"},
      {"[1:2]", "invalid character ':' after array element at offset 2"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string at offset 1"},
      {"{\"a\":1,}",
       "invalid character '}' looking for beginning of object key string at offset 7"},
      {"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {"[1}", "invalid character '}' after array element at offset 2"},
      {"{\"a\":1]", "invalid character ']' after object key:value pair at offset 6"},
      {"'a'", "invalid character '\\'' looking for beginning of value at offset 0"},
      // Numbers and literals.
      {"+1", "invalid character '+' looking for beginning of value at offset 0"},
      {".5", "invalid character '.' looking for beginning of value at offset 0"},
      {"-a", "invalid character 'a' in numeric literal at offset 1"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal at offset 2"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal at offset 3"},
      {"NaN", "invalid character 'N' looking for beginning of value at offset 0"},
      {"nul1", "invalid character '1' in literal null (expecting 'l') at offset 3"},
      {"[truE]", "invalid character 'E' in literal true (expecting 'e') at offset 4"},
      {"fals", "unexpected end of JSON input"},
      // Strings.
      {"\"a\x01\"", "invalid character U+0001 in string literal at offset 2"},
      {"\"a\nb\"", "invalid character U+000A in string literal at offset 2"},
      {"\"\\x\"", "invalid character 'x' in string escape code at offset 2"},
      {"\"\\U0041\"", "invalid character 'U' in string escape code at offset 2"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape at offset 5"},
      // Only space, tab, CR and LF separate tokens; a byte-order mark is no whitespace either.
      {"\f1", "invalid character U+000C looking for beginning of value at offset 0"},
      {"1\v", "invalid character U+000B after top-level value at offset 1"},
      {"\xc2\xa0" "1", "invalid character U+00A0 looking for beginning of value at offset 0"},
      {"\xef\xbb\xbf{}", "invalid character U+FEFF looking for beginning of value at offset 0"},
      {"[\xf0\x9f\x98\x80]",
       "invalid character U+1F600 looking for beginning of value at offset 1"},
      {"\xff", "invalid byte 0xFF looking for beginning of value at offset 0"},
      {std::string("[1]\0", 4), "invalid character U+0000 after top-level value at offset 3"},
  };
  for (const auto& c : cases) {
    auto r = Validate(c.text);
    // ASSERT leaves the test at the first input that is wrongly accepted, since the next line may
    // call error() only on a failed result.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

// The limit is inclusive: 10000 open containers pass and one more is refused.
TEST(Validate, DeepNestingIsBoundedNotFatal) {
  // Wraps a single 1 in `depth` pairs, so nested(2, "[", "]") gives [[1]]. The text is valid at
  // any depth, which leaves the limit as the only reason for a refusal.
  auto nested = [](size_t depth, std::string_view open, std::string_view close) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    s += "1";
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  EXPECT_TRUE(Validate(nested(500, "[", "]")).has_value());
  EXPECT_TRUE(Validate(nested(10000, "[", "]")).has_value());
  // Objects are held to the same limit as arrays.
  EXPECT_TRUE(Validate(nested(10000, "{\"a\":", "}")).has_value());

  // With zero-based offsets the 10001st bracket stands at offset 10000, so the error points at the
  // first opener beyond the limit.
  auto too_deep = Validate(nested(10001, "[", "]"));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().message(), "exceeded maximum nesting depth of 10000 at offset 10000");
  // A million openers must fail cleanly, not run out of stack or memory.
  EXPECT_FALSE(Validate(std::string(1'000'000, '[')).has_value());
}

// Only whitespace outside the value is dropped. Spaces within a string and line breaks between
// array elements come back byte for byte, so the result is a slice of the input and not a
// reformatted copy.
TEST(RawValue, IsTheValueWithoutSurroundingWhitespace) {
  const struct {
    std::string text, raw;
  } cases[] = {
      {"  {\"a\": 1} \n", "{\"a\": 1}"},
      {"\t42\r\n", "42"},
      {"\"  \"", "\"  \""},
      {"[ 1 ,\n 2 ]", "[ 1 ,\n 2 ]"},
  };
  for (const auto& c : cases) {
    auto r = RawValue(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(*r, c.raw);
  }
  // Failures carry the same messages as Validate, and offsets count from the start of the
  // untrimmed input: in "1 x" the x is at 2.
  EXPECT_EQ(RawValue("  ").error().message(), "unexpected end of JSON input");
  EXPECT_EQ(RawValue("1 x").error().message(),
            "invalid character 'x' after top-level value at offset 2");
}

}  // namespace
}  // namespace json
