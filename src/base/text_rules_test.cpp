#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/hex.h"
#include "base/mask.h"
#include "base/number.h"

namespace base {
namespace {

TEST(Mask, ShowsThreeBytesEachSideOnlyAboveSix) {
  EXPECT_EQ(maskString(""), "");
  EXPECT_EQ(maskString("abc"), "***");
  EXPECT_EQ(maskString("abcdef"), "******");
  EXPECT_EQ(maskString("abcdefg"), "abc*efg");
  EXPECT_EQ(maskString("sk_live_1234567890"), "sk_************890");
  EXPECT_EQ(maskString("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"), "\xc3\xa9\xc3**\xa9\xc3\xa9");  // bytes, not characters
}

TEST(Hex, DigitsBothWays) {
  std::string out;
  AppendHex(out, 0x0fa9, 4);
  AppendHex(out, 0xab, 2, kHexUpper);
  EXPECT_EQ(out, "0fa9AB");
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(HexValue(kHexLower[v]), v);
    EXPECT_EQ(HexValue(kHexUpper[v]), v);
  }
  // Includes the neighbours of the digit ranges, such as '/' and ':' around 0-9, where an
  // off-by-one comparison would show.
  for (char c : std::string_view("gG/:@`~ ")) EXPECT_EQ(HexValue(c), -1) << c;
}

// RFC 4648's vectors in both alphabets, and the forms a canonical decoder refuses.
TEST(Base64, BothAlphabetsBothWays) {
  struct Case {
    std::string_view bytes, standard, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeBase64(c.bytes, Base64::Standard), c.standard);
    EXPECT_EQ(EncodeBase64(c.bytes, Base64::Url), c.url);
    for (auto [text, alphabet] : {std::pair{c.standard, Base64::Standard}, {c.url, Base64::Url}}) {
      std::string out = "kept:";
      EXPECT_TRUE(DecodeBase64(text, out, alphabet)) << text;
      EXPECT_EQ(out, "kept:" + std::string(c.bytes)) << text;
    }
  }
  for (std::string_view bad : {"Zg=", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "Zm9v\n", "-_-_"}) {
    std::string out;
    EXPECT_FALSE(DecodeBase64(bad, out, Base64::Standard)) << bad;
  }
  for (std::string_view bad : {"Zg==", "Z", "Zh", "Zm9", "+/+/", "Zm9vY"}) {
    std::string out;
    EXPECT_FALSE(DecodeBase64(bad, out, Base64::Url)) << bad;
  }
}

TEST(Number, OnlyTheWholeTextAndOnlyWhatFits) {
  EXPECT_EQ(ParseNumber<int64_t>("-42"), -42);
  EXPECT_EQ(ParseNumber<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseNumber<double>("2.5"), 2.5);
  for (std::string_view bad : {"", " 1", "1 ", "+1", "1x", "0x10", "18446744073709551616"}) {
    EXPECT_EQ(ParseNumber<uint64_t>(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(ParseNumber<int>("3000000000"), std::nullopt);
  EXPECT_EQ(ParseNumber<uint64_t>("-1"), std::nullopt);
}

}  // namespace
}  // namespace base
