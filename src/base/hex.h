#pragma once

#include <cstdint>
#include <string>

namespace base {

// The one table of hexadecimal digits: lower case for identifiers and JSON escapes, upper
// case for %XX and byte descriptions.
inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

// The value of a hexadecimal digit in either case, or -1 for any other byte.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool IsHexDigit(char c) { return HexValue(c) >= 0; }

// Appends the low `digits` hexadecimal digits of `v`, most significant first.
inline void AppendHex(std::string& out, uint64_t v, int digits, const char* table = kHexLower) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += table[(v >> shift) & 0xF];
}

// Appends each byte of [data, data + n) as two digits.
inline void AppendHexBytes(std::string& out, const unsigned char* data, size_t n,
                           const char* table = kHexLower) {
  for (size_t i = 0; i < n; ++i) AppendHex(out, data[i], 2, table);
}

}  // namespace base
