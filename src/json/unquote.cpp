/*
 * Decodes the content of a string token that has already been validated. Runs of plain ASCII are
 * copied in one piece; the loop stops only for a backslash or a byte of 0x80 and above, handles
 * that one item and goes back to copying.
 */
#include <cstdint>

#include "json/reader.h"
#include "base/utf8.h"
#include "base/hex.h"

namespace json::detail {
namespace {

char32_t Hex4(const char* p) {
  char32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    v = v << 4 | static_cast<char32_t>(base::HexValue(p[i]));
  }
  return v;
}

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u < 0xE000; }

}  // namespace

void AppendUnquoted(const char* p, const char* end, std::string& out) {
  while (p < end) {
    const char* run = p;
    while (p < end && static_cast<unsigned char>(*p) < 0x80 && *p != '\\') ++p;
    out.append(run, p);
    if (p == end) break;
    if (*p != '\\') {
      char32_t cp;
      int n = base::DecodeUtf8(reinterpret_cast<const unsigned char*>(p),
                               reinterpret_cast<const unsigned char*>(end), &cp);
      // Moving on by a single byte lets decoding resume at the next one, so a truncated three-byte
      // sequence followed by a keeps the a.
      if (n == 0) {
        base::AppendUtf8(out, base::kReplacement);  // one per bad byte
        ++p;
      } else {
        out.append(p, static_cast<size_t>(n));
        p += n;
      }
      continue;
    }
    char c = p[1];
    p += 2;
    switch (c) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        char32_t u = Hex4(p);
        p += 4;
        if (IsHighSurrogate(u)) {
          // A pair only when a low surrogate escape follows at once; otherwise the high
          // half is replaced and whatever follows is read on its own.
          char32_t low = end - p >= 6 && p[0] == '\\' && p[1] == 'u' ? Hex4(p + 2) : 0;
          if (IsLowSurrogate(low)) {
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            p += 6;
          } else {
            u = base::kReplacement;
          }
        } else if (IsLowSurrogate(u)) {
          u = base::kReplacement;
        }
        base::AppendUtf8(out, u);
        break;
      }
      default: out.push_back(c); break;  // " \ /
    }
  }
}

}  // namespace json::detail
