#include "sandbox/webhooks/target.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/ascii.h"
#include "base/number.h"

namespace quaylock::sandbox {

base::Result<WebhookTarget> ParseWebhookTarget(std::string_view url) {
  WebhookTarget t;
  std::string_view rest;
  if (url.size() >= 7 && base::EqualFoldASCII(url.substr(0, 7), "http://")) {
    rest = url.substr(7);
  } else if (url.size() >= 8 && base::EqualFoldASCII(url.substr(0, 8), "https://")) {
    t.https = true;
    rest = url.substr(8);
  } else {
    return base::Fail("a webhook_url must start with http:// or https://");
  }
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? "" : rest.substr(end);
  if (const size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  if (authority.find('@') != std::string_view::npos) {
    return base::Fail("a webhook_url must not carry a user name or password");
  }
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::Fail("a webhook_url's IPv6 host lacks its ]");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return base::Fail("a webhook_url's host is malformed");
      port = after.substr(1);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return base::Fail("a webhook_url must name a host");
  t.host = base::LowerASCII(host);
  t.port = t.https ? 443 : 80;
  if (!port.empty()) {
    std::optional<int> p = base::ParseNumber<int>(port);
    if (!p || *p < 1 || *p > 65535) return base::Fail("a webhook_url's port must be 1 to 65535");
    t.port = *p;
  }
  t.path = path.empty() ? "/" : std::string(path);
  if (t.path.front() == '?') t.path.insert(0, "/");
  return t;
}

namespace {

// The addresses /etc/hosts gives `host`, in its order.
std::vector<IpAddress> FromHostsFile(const std::string& host, const std::string& file) {
  std::vector<IpAddress> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string address, name;
    if (!(words >> address)) continue;
    while (words >> name) {
      if (!base::EqualFoldASCII(name, host)) continue;
      if (std::optional<IpAddress> a = ParseIpAddress(address)) out.push_back(*a);
      break;
    }
  }
  return out;
}

}  // namespace

base::Result<std::vector<IpAddress>> ResolveHost(const std::string& host,
                                                 const std::string& hosts_file) {
  if (std::optional<IpAddress> a = ParseIpAddress(host)) return std::vector<IpAddress>{*a};
  std::vector<IpAddress> out = FromHostsFile(host, hosts_file);
  if (!out.empty()) return out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return base::Fail("cannot resolve " + host + ": " + gai_strerror(rc));
  }
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    IpAddress a;
    if (ai->ai_family == AF_INET) {
      std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
      a.v4 = true;
    } else if (ai->ai_family == AF_INET6) {
      std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
      // A mapped address is the IPv4 one it carries, for the check as for the connection.
      if (std::optional<IpAddress> plain = ParseIpAddress(ToString(a))) a = *plain;
    } else {
      continue;
    }
    if (std::find_if(out.begin(), out.end(), [&](const IpAddress& b) {
          return b.v4 == a.v4 && b.bytes == a.bytes;
        }) == out.end()) {
      out.push_back(a);
    }
  }
  freeaddrinfo(found);
  if (out.empty()) return base::Fail("cannot resolve " + host + ": no address");
  return out;
}

const IpAddress* FirstRefused(std::span<const IpAddress> addresses,
                              std::span<const IpNetwork> allowed) {
  for (const IpAddress& a : addresses) {
    if (std::none_of(allowed.begin(), allowed.end(),
                     [&](const IpNetwork& n) { return Contains(n, a); })) {
      return &a;
    }
  }
  return nullptr;
}

std::vector<IpNetwork> LoopbackNetworks() {
  return {*ParseIpNetwork("127.0.0.0/8"), *ParseIpNetwork("::1/128")};
}

}  // namespace quaylock::sandbox
