#include "sandbox/webhooks/networks.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "base/number.h"

namespace quaylock::sandbox {

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  const std::string s(text);
  IpAddress a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
    a.v4 = true;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.bytes.data(), kMapped, sizeof kMapped) == 0) {
    std::memmove(a.bytes.data(), a.bytes.data() + 12, 4);
    std::memset(a.bytes.data() + 4, 0, 12);
    a.v4 = true;
  }
  return a;
}

bool IsLoopback(const IpAddress& a) {
  if (a.v4) return a.bytes[0] == 127;
  static constexpr std::array<uint8_t, 16> kOne = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a.bytes == kOne;
}

namespace {

// Whether the first `bits` bits of `x` and `y` agree.
bool SamePrefix(const std::array<uint8_t, 16>& x, const std::array<uint8_t, 16>& y, int bits) {
  const int whole = bits / 8;
  if (std::memcmp(x.data(), y.data(), whole) != 0) return false;
  if (bits % 8 == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - bits % 8));
  return (x[whole] & mask) == (y[whole] & mask);
}

}  // namespace

base::Result<IpNetwork> ParseIpNetwork(std::string_view text) {
  const size_t slash = text.find('/');
  std::optional<IpAddress> base = ParseIpAddress(text.substr(0, slash));
  // A mapped address would be taken for an IPv4 one with a prefix counted in IPv6 bits.
  if (!base || text.substr(0, slash).find("::ffff:") != std::string_view::npos) {
    return base::Fail("expected an address or ADDRESS/BITS, such as 10.0.0.0/8 or fc00::/7");
  }
  const int most = base->v4 ? 32 : 128;
  IpNetwork n{*base, most};
  if (slash != std::string_view::npos) {
    std::optional<int> bits = base::ParseNumber<int>(text.substr(slash + 1));
    if (!bits || *bits < 0 || *bits > most) {
      return base::Fail("the prefix length must be 0 to " + std::to_string(most));
    }
    n.bits = *bits;
  }
  std::array<uint8_t, 16> masked = base->bytes;
  for (int bit = n.bits; bit < most; ++bit) masked[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
  if (masked != base->bytes) {
    return base::Fail("the address has bits set beyond its prefix length");
  }
  return n;
}

std::string ToString(const IpAddress& a) {
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(a.v4 ? AF_INET : AF_INET6, a.bytes.data(), text, sizeof text);
  return text;
}

std::string ToString(const IpNetwork& n) { return ToString(n.base) + "/" + std::to_string(n.bits); }

bool Contains(const IpNetwork& n, const IpAddress& a) {
  return n.base.v4 == a.v4 && SamePrefix(n.base.bytes, a.bytes, n.bits);
}

}  // namespace quaylock::sandbox
