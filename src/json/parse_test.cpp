/*
 * Tests Parse and the tree it builds: order, duplicates and number text, lookup by key, string
 * decoding, errors and deep nesting. Most cases parse a short literal and inspect the resulting
 * Value directly, while the error test compares Parse with Validate.
 */
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"

namespace json {
namespace {

TEST(Parse, BuildsTheTreeKeepingOrderDuplicatesAndNumberText) {
  // The blanks at both ends of the literal also cover whitespace around the top-level value.
  auto v = Parse(R"( {"b":[1E+2,-0.0,true,null,"s",[],{}],"a":{"x":false},"b":7} )");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  ASSERT_EQ(v->kind, Kind::Object);
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].first, "b");
  EXPECT_EQ(v->members[1].first, "a");
  EXPECT_EQ(v->members[2].first, "b");
  EXPECT_EQ(v->members[2].second.text, "7");

  const Value& arr = v->members[0].second;
  ASSERT_EQ(arr.kind, Kind::Array);
  ASSERT_EQ(arr.items.size(), 7u);
  EXPECT_EQ(arr.items[0].kind, Kind::Number);
  // The text stays 1E+2 and is not normalised to 100, so a caller can still see how the number was
  // written.
  EXPECT_EQ(arr.items[0].text, "1E+2");
  EXPECT_EQ(arr.items[1].text, "-0.0");
  EXPECT_EQ(arr.items[2].kind, Kind::Bool);
  EXPECT_TRUE(arr.items[2].boolean);
  EXPECT_EQ(arr.items[3].kind, Kind::Null);
  EXPECT_EQ(arr.items[4].kind, Kind::String);
  EXPECT_EQ(arr.items[4].text, "s");
  EXPECT_EQ(arr.items[5].kind, Kind::Array);
  EXPECT_TRUE(arr.items[5].items.empty());
  EXPECT_EQ(arr.items[6].kind, Kind::Object);
  EXPECT_TRUE(arr.items[6].members.empty());

  const Value& a = v->members[1].second;
  ASSERT_EQ(a.members.size(), 1u);
  EXPECT_EQ(a.members[0].second.kind, Kind::Bool);
  EXPECT_FALSE(a.members[0].second.boolean);
}

TEST(Parse, FindTakesTheLaterOfDuplicateMembers) {
  auto v = Parse(R"({"a":1,"b":{"a":2},"a":3,"A":4})");
  ASSERT_TRUE(v);
  ASSERT_NE(v->Find("a"), nullptr);
  EXPECT_EQ(v->Find("a")->text, "3");
  // Find matches exactly, so A and a are separate members even though Decode would fold their
  // case.
  EXPECT_EQ(v->Find("A")->text, "4");
  EXPECT_EQ(v->Find("c"), nullptr);
  EXPECT_EQ(v->Find("b")->Find("a")->text, "2");
  EXPECT_EQ(v->Find("b")->Find("a")->Find("a"), nullptr);  // not an object
}

TEST(Parse, DecodesStrings) {
  const struct {
    std::string json, text;
  } cases[] = {
      {R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},                  // surrogate pair
      {R"("\ud800")", "\xef\xbf\xbd"},                            // lone high
      {R"("\udc00x")", "\xef\xbf\xbdx"},                          // lone low
      {R"("\ud800\u0041")", "\xef\xbf\xbd" "A"},                  // high, then no low
      {R"("\ud800\ud800\udc00")", "\xef\xbf\xbd\xf0\x90\x80\x80"},  // high, then a pair
      {R"("\ud800\n")", "\xef\xbf\xbd\n"},
      {R"("\u0000")", std::string(1, '\0')},
      // Invalid UTF-8: one U+FFFD per bad byte.
      {"\"\xff\"", "\xef\xbf\xbd"},
      {"\"\xe2\x82" "a\"", "\xef\xbf\xbd\xef\xbf\xbd" "a"},       // truncated
      {"\"\xc0\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd"},               // overlong
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {"\"\xf4\x90\x80\x80\"",  // above U+10FFFF
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.json);
    ASSERT_TRUE(v.has_value()) << c.json;
    EXPECT_EQ(v->text, c.text) << c.json;
  }
}

TEST(Parse, FailsLikeValidate) {
  for (std::string bad : {"", "[1,]", "{\"a\":1", "nul"}) {
    auto v = Parse(bad);
    ASSERT_FALSE(v.has_value()) << bad;
    // Comparing against Validate keeps the wording of the messages out of this test; only their
    // equality matters here.
    EXPECT_EQ(v.error().message(), Validate(bad).error().message());
  }
}

TEST(Parse, HandlesDeepNesting) {
  // Equals kMaxDepth, the deepest nesting Validate accepts. When v goes out of scope, the same
  // tree also puts the destructor through its work list.
  const size_t depth = 10000;
  std::string text = std::string(depth, '[') + std::string(depth, ']');
  auto v = Parse(text);
  ASSERT_TRUE(v.has_value()) << v.error().message();
  const Value* cur = &*v;
  // Starts at one because the loop counts steps down: 10000 nested arrays have 9999 steps, and the
  // innermost is empty.
  size_t levels = 1;
  while (!cur->items.empty()) {
    cur = &cur->items[0];
    ++levels;
  }
  EXPECT_EQ(levels, depth);
}

}  // namespace
}  // namespace json
