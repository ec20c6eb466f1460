/*
 * Pins the exact bytes the three quoting functions produce, from tables of input and expected
 * text. Raw literals show escapes as the user reads them; ordinary literals are used where real
 * non-ASCII bytes must come through. The cases stand on both sides of each choice: printable or
 * escaped, well-formed or malformed, backquotes or the fallback to double quotes.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct QuoteCase {
  std::string_view in;
  std::string_view want;
};

TEST(QuoteTest, EscapesWhatDoesNotPrint) {
  // The NUL case passes its length because a view made from a bare literal would end at the first
  // NUL. In malformed input each bad byte is escaped on its own: after a lone C3 the '(' stays
  // readable, and an encoded surrogate gives three escapes.
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"'single'`back`", R"("'single'`back`")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xc2\x80\xc2\x9f", R"("\u0080\u009f")"},                // C1 controls
      {"\xc2\xa0|\xc2\xad", R"("\u00a0|\u00ad")"},              // no-break space, soft hyphen
      {"\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf", R"("\u2028\u2029\ufeff")"},
      {"\xe2\x80\x8b", R"("\u200b")"},                          // zero width space (format)
      {"\xee\x80\x80", R"("\ue000")"},                          // private use
      {"\xcd\xb8", R"("\u0378")"},                              // unassigned
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                  // language tag (format)
      {"\xf4\x8f\xbf\xbd", R"("\U0010fffd")"},                  // private use, plane 16
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                     // U+FFFD itself prints
      {"\xff", R"("\xff")"},
      {"a\xc3(", R"("a\xc3(")"},                                // truncated sequence
      {"\xe2\x82", R"("\xe2\x82")"},                            // truncated at the end
      {"\xc0\xaf", R"("\xc0\xaf")"},                            // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                    // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},            // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << Quote(c.in);
}

TEST(QuoteTest, BackquotesWhenTheTextCanStandThere) {
  // "bom" is a separate literal because a hex escape takes in every hex digit after it, so the b
  // would join \xbf.
  const QuoteCase cases[] = {
      {"foo", "`foo`"},
      {"", "``"},
      {"tab\there \"q\" \\", "`tab\there \"q\" \\`"},
      {"caf\xc3\xa9 \xc2\xa0", "`caf\xc3\xa9 \xc2\xa0`"},  // multi-byte runes pass, even blanks
      {"a`b", R"("a`b")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"del\x7f", R"("del\x7f")"},
      {"\xff", R"("\xff")"},
      {"\xef\xbb\xbf" "bom", R"("\ufeffbom")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWithBackquotes(c.in), c.want) << c.want;
}

TEST(QuoteTest, QuotesRunes) {
  EXPECT_EQ(QuoteRune('x'), "'x'");
  EXPECT_EQ(QuoteRune('\''), R"('\'')");
  EXPECT_EQ(QuoteRune('"'), "'\"'");
  EXPECT_EQ(QuoteRune('\n'), R"('\n')");
  EXPECT_EQ(QuoteRune(0), R"('\x00')");
  // The argument is a code point, not a byte: U+00C3 comes out as C3 83.
  EXPECT_EQ(QuoteRune(0xC3), "'\xc3\x83'");
  EXPECT_EQ(QuoteRune(0xAD), R"('\u00ad')");
  // A surrogate is no scalar value, so it is shown as an escaped U+FFFD.
  EXPECT_EQ(QuoteRune(0xD800), R"('\ufffd')");
}

}  // namespace
}  // namespace base
