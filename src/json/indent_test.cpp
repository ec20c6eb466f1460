#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"

namespace json {
namespace {

class CollectSink : public Sink {
 public:
  void Append(std::string_view piece) override {
    pieces.emplace_back(piece);
    text += piece;
  }
  std::vector<std::string> pieces;
  std::string text;
};

TEST(Indent, LaysOutTokensAsWritten) {
  const struct {
    std::string in, out;
  } cases[] = {
      {R"({"a":[1,{"b":null}],"c":{},"d":"\u003c"})",
       "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n"
       "  \"d\": \"\\u003c\"\n}"},
      // Scalars alone, without the whitespace around them.
      {" 42 ", "42"},
      {"\r\nnull\t", "null"},
      {"\"a  b\"", "\"a  b\""},
      // Empty containers close at once, whatever whitespace they held.
      {"[ ]", "[]"},
      {"{ \r\n\t }", "{}"},
      {"[[],{}, [ ] ]", "[\n  [],\n  {},\n  []\n]"},
      // Number spellings and escapes stay exactly as written.
      {"[1E+2,-0.0,1e-7,0.10]", "[\n  1E+2,\n  -0.0,\n  1e-7,\n  0.10\n]"},
      {R"(["\/\"\\","\uD83D\uDE00","é"])",
       "[\n  \"\\/\\\"\\\\\",\n  \"\\uD83D\\uDE00\",\n  \"é\"\n]"},
      // Structural characters inside strings are text, not structure.
      {R"({"a,b:c":"{[\"]}"})", "{\n  \"a,b:c\": \"{[\\\"]}\"\n}"},
      {R"(["\\",true])", "[\n  \"\\\\\",\n  true\n]"},
      // Existing layout is dropped and redone.
      {"{\n\t\"a\" :\r\n  1 ,\"b\":[ false ]\n}", "{\n  \"a\": 1,\n  \"b\": [\n    false\n  ]\n}"},
  };
  for (const auto& c : cases) {
    auto r = Indent(c.in);
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(Indent, IndentsEveryLevelEvenWhenDeep) {
  // Deep enough that a line start is longer than any single fixed-size copy.
  const size_t depth = 70;
  std::string in, want;
  for (size_t i = 0; i < depth; ++i) {
    in += "[";
    want += std::string(2 * i, ' ') + "[\n";
  }
  in += "1";
  want += std::string(2 * depth, ' ') + "1";
  for (size_t i = depth; i-- > 0;) {
    in += "]";
    want += "\n" + std::string(2 * i, ' ') + "]";
  }
  EXPECT_EQ(Indent(in).value(), want);
  CollectSink sink;
  IndentTo(in, sink, 16);
  EXPECT_EQ(sink.text, want);
}

TEST(Indent, FailsLikeValidate) {
  for (std::string bad : {"", "  ", "[1,]", "{\"a\" 1}", "\xef\xbb\xbf[]", "[1] x"}) {
    auto r = Indent(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(), Validate(bad).error().message());
  }
  EXPECT_EQ(Indent("").error().message(), "unexpected end of JSON input");
}

TEST(IndentTo, StreamsTheSameTextInPiecesOfAboutChunk) {
  std::string doc = R"({"reservations":[{"id":"res-1","note":")" + std::string(5000, 'x') +
                    R"(","cells":[[],{},[1,2,{"deep":[[[[[[[[[[[[[[[[[[["z"]]]]]]]]]]]]]]]]]]]}]]},)"
                    R"({"id":"res-2","eta":1E+2,"t":"a\"b\\c\u2028","ok":true,"x":null}]})";
  std::string want = Indent(doc).value();
  for (size_t chunk : {1, 2, 3, 7, 31, 64, 1000, 65536}) {
    CollectSink sink;
    IndentTo(doc, sink, chunk);
    EXPECT_EQ(sink.text, want) << "chunk " << chunk;
    // Every piece but the last holds at least `chunk` bytes, and none runs far beyond it.
    for (size_t i = 0; i < sink.pieces.size(); ++i) {
      EXPECT_LE(sink.pieces[i].size(), chunk + 64) << "chunk " << chunk;
      EXPECT_FALSE(sink.pieces[i].empty());
      if (i + 1 < sink.pieces.size()) {
        EXPECT_GE(sink.pieces[i].size(), chunk) << "chunk " << chunk;
      }
    }
  }
}

TEST(IndentTo, ToleratesInvalidInput) {
  // Callers validate first; an unvalidated text must still not crash or hang, and every
  // byte of it still comes out in order (layout aside).
  auto strip = [](std::string s) {
    std::erase_if(s, [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; });
    return s;
  };
  for (std::string bad : {"]]]", "\"unterminated", "\"ends in backslash\\", "{{{", "\x01 x ,:"}) {
    CollectSink sink;
    IndentTo(bad, sink, 4);
    EXPECT_EQ(strip(sink.text), strip(bad)) << bad;
  }
}

}  // namespace
}  // namespace json
