#pragma once

// IP addresses and networks: the peers that may call the operator endpoints (--operator-from)
// and the receivers a webhook may reach (--webhook-allow).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quaylock::sandbox {

// An IPv4 or IPv6 address; an IPv4-mapped IPv6 address (::ffff:10.1.2.3, what a socket
// listening on [::] reports for an IPv4 peer) is held as the IPv4 address it carries.
struct IpAddress {
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first 4
  bool v4 = false;
};

// The address written in `text` ("10.1.2.3", "fd00::5", "::ffff:10.1.2.3"), if it is one.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// Whether `a` is a loopback address: 127.0.0.0/8 or ::1.
bool IsLoopback(const IpAddress& a);

// An address prefix: "10.0.0.0/8", "fc00::/7"; a bare address is the network of that address
// alone.
struct IpNetwork {
  IpAddress base;
  int bits = 0;
};

// The network `text` names. The bits beyond the prefix must be zero, so that a mistyped
// "10.1.2.3/8" is refused rather than read as more than it says.
base::Result<IpNetwork> ParseIpNetwork(std::string_view text);

// "10.1.2.3", "fd00::5": the address as text, IPv6 without brackets.
std::string ToString(const IpAddress& a);

// "10.0.0.0/8", "fc00::/7": the network as ParseIpNetwork reads it.
std::string ToString(const IpNetwork& n);

// Whether `a` is inside `n`; an IPv4 address is never inside an IPv6 network.
bool Contains(const IpNetwork& n, const IpAddress& a);

}  // namespace quaylock::sandbox
