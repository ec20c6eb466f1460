#include "base/base64.h"

#include <array>
#include <cstdint>

namespace base {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kPad = 64, kBad = 255;

// The value of each byte in `alphabet`: 0 to 63, kPad for '=', kBad for anything else.
constexpr std::array<uint8_t, 256> Values(std::string_view alphabet) {
  std::array<uint8_t, 256> t{};
  t.fill(kBad);
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  t['='] = kPad;
  return t;
}
constexpr std::array<uint8_t, 256> kStandardValues = Values(kStandard);
constexpr std::array<uint8_t, 256> kUrlValues = Values(kUrl);

}  // namespace

std::string EncodeBase64(std::string_view in, Base64 alphabet) {
  const std::string_view digits = alphabet == Base64::Standard ? kStandard : kUrl;
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += digits[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += digits[(acc << (6 - bits)) & 63];
  if (alphabet == Base64::Standard) out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

bool DecodeBase64(std::string_view in, std::string& out, Base64 alphabet) {
  const std::array<uint8_t, 256>& value = alphabet == Base64::Standard ? kStandardValues : kUrlValues;
  // The standard alphabet comes in whole quanta of 4, its last one padded; the URL one leaves
  // the padding out, so its last quantum may be 2 or 3 characters long.
  size_t tail = in.size() % 4;
  if (alphabet == Base64::Standard ? tail != 0 : tail == 1) return false;
  const size_t whole = in.size() - tail;
  const size_t start = out.size();
  out.resize(start + in.size() / 4 * 3 + (tail > 0 ? tail - 1 : 0));
  char* o = out.data() + start;
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  const auto* end = p + whole;
  for (; p != end; p += 4) {
    const uint32_t a = value[p[0]], b = value[p[1]], c = value[p[2]], d = value[p[3]];
    if ((a | b | c | d) < 64) {
      const uint32_t v = a << 18 | b << 12 | c << 6 | d;
      *o++ = static_cast<char>(v >> 16);
      *o++ = static_cast<char>(v >> 8);
      *o++ = static_cast<char>(v);
      continue;
    }
    // Padding, allowed in the standard alphabet's last quantum only: "xx==" or "xxx=".
    if (alphabet != Base64::Standard || p + 4 != end || a >= 64 || b >= 64 || d != kPad ||
        c > kPad) {
      return false;
    }
    tail = c == kPad ? 2 : 3;
    break;
  }
  if (tail > 0) {
    // The last 2 or 3 characters: those of an unpadded URL quantum, or of a padded one.
    const uint32_t a = value[p[0]], b = value[p[1]], c = tail == 3 ? value[p[2]] : 0;
    if (a >= 64 || b >= 64 || c >= 64) return false;
    *o++ = static_cast<char>(a << 2 | b >> 4);
    if (tail == 2) {
      if ((b & 0x0f) != 0) return false;
    } else {
      if ((c & 0x03) != 0) return false;
      *o++ = static_cast<char>((b & 0x0f) << 4 | c >> 2);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return true;
}

}  // namespace base
