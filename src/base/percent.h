#pragma once

#include <string>
#include <string_view>

#include "base/hex.h"

namespace base {

// The bytes a URL never needs to encode: letters, digits and - . _ ~.
constexpr bool IsUnreservedURLByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Appends `c` as %XX, upper-case hexadecimal.
inline void AppendPercentByte(std::string& out, unsigned char c) {
  out += '%';
  AppendHex(out, c, 2, kHexUpper);
}

// Appends `s` with every byte but the unreserved ones encoded, so it stays one path segment.
inline void AppendPathSegmentEscaped(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (IsUnreservedURLByte(c)) {
      out += static_cast<char>(c);
    } else {
      AppendPercentByte(out, c);
    }
  }
}

// Appends `s` in the form of a query's keys and values: unreserved bytes kept, a blank as
// '+', every other byte encoded.
inline void AppendQueryEscaped(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (IsUnreservedURLByte(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendPercentByte(out, c);
    }
  }
}

}  // namespace base
