/*
 * Checks the masking and hexadecimal helpers at their edges, such as lengths six and seven for the
 * mask and a leading zero kept in a four-digit number.
 */
#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/mask.h"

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

}  // namespace
}  // namespace base
