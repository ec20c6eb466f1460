#include "client/proxy_env.h"

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "platform/platform.h"

namespace quaylock::client {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An IP address as 16 bytes (IPv4 in its IPv4-mapped IPv6 form).
struct IP {
  std::array<unsigned char, 16> b{};
  bool v4 = false;
};

std::optional<IP> ParseIP(std::string_view text) {
  std::string s(text);
  if (size_t zone = s.find('%'); zone != std::string::npos) s.resize(zone);
  IP ip;
  if (platform::ParseIPv4(s.c_str(), ip.b.data() + 12)) {
    ip.b[10] = ip.b[11] = 0xff;
    ip.v4 = true;
    return ip;
  }
  if (platform::ParseIPv6(s.c_str(), ip.b.data())) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    ip.v4 = std::memcmp(ip.b.data(), kMapped, 12) == 0;
    return ip;
  }
  return std::nullopt;
}

bool IsLoopback(const IP& ip) {
  if (ip.v4) return ip.b[12] == 127;
  static const unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.b.data(), kOne, 16) == 0;
}

// Whether `ip` lies in the CIDR range `cidr` ("10.0.0.0/8", "fd00::/8"); nullopt when
// `cidr` is not a range.
std::optional<bool> InRange(const IP& ip, std::string_view cidr) {
  size_t slash = cidr.find('/');
  auto net = ParseIP(cidr.substr(0, slash));
  std::string_view bits_text = cidr.substr(slash + 1);
  if (!net || bits_text.empty() || bits_text.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : bits_text) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  if (net->v4) {
    if (bits > 32) return std::nullopt;
    if (!ip.v4) return false;
    bits += 96;
  } else if (bits > 128) {
    return std::nullopt;
  }
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((ip.b[i] & mask) != (net->b[i] & mask)) return false;
  }
  return true;
}

// Splits "host:port" or "[v6]:port"; a text without a port stays whole.
void SplitHostPort(std::string_view entry, std::string& host, std::string& port) {
  host.assign(entry);
  port.clear();
  if (!entry.empty() && entry[0] == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return;
    host.assign(entry.substr(1, close - 1));
    if (close + 1 < entry.size() && entry[close + 1] == ':') port.assign(entry.substr(close + 2));
    return;
  }
  size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    host.assign(entry.substr(0, colon));
    port.assign(entry.substr(colon + 1));
  }
}

const char* First(const std::function<const char*(const char*)>& getenv, const char* upper,
                  const char* lower) {
  const char* v = getenv(upper);
  if (v != nullptr && *v != '\0') return v;
  v = getenv(lower);
  return v != nullptr ? v : "";
}

}  // namespace

ProxyEnvironment ProxyEnvironment::FromEnv(
    const std::function<const char*(const char*)>& getenv) {
  ProxyEnvironment env;
  env.http_proxy = First(getenv, "HTTP_PROXY", "http_proxy");
  env.https_proxy = First(getenv, "HTTPS_PROXY", "https_proxy");
  env.no_proxy = First(getenv, "NO_PROXY", "no_proxy");
  return env;
}

bool ProxyEnvironment::UseProxy(const std::string& host, const std::string& port) const {
  if (host.empty()) return true;
  if (host == "localhost") return false;
  auto ip = ParseIP(host);
  if (ip && IsLoopback(*ip)) return false;

  std::string_view list = no_proxy;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string entry = base::LowerASCII(Trim(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return false;
    if (entry.find('/') != std::string::npos) {
      if (ip) {
        if (auto in = InRange(*ip, entry)) {
          if (*in) return false;
          continue;
        }
      } else if (ParseIP(entry.substr(0, entry.find('/')))) {
        continue;
      }
    }
    std::string entry_host, entry_port;
    SplitHostPort(entry, entry_host, entry_port);
    if (entry_host.empty()) continue;
    bool port_ok = entry_port.empty() || entry_port == port;
    if (auto entry_ip = ParseIP(entry_host)) {
      if (ip && entry_ip->b == ip->b && port_ok) return false;
      continue;
    }
    // "example.com", ".example.com" and "*.example.com" all cover example.com and every
    // name below it.
    std::string_view domain = entry_host;
    if (domain.starts_with("*.")) domain.remove_prefix(1);
    if (domain.starts_with(".")) domain.remove_prefix(1);
    if (domain.empty()) continue;
    bool match = host == domain ||
                 (host.size() > domain.size() && host.ends_with(domain) &&
                  host[host.size() - domain.size() - 1] == '.');
    if (match && port_ok) return false;
  }
  return true;
}

std::string ProxyEnvironment::ProxyFor(const URL& url) const {
  if (url.scheme != "http" && url.scheme != "https") return "";
  const std::string& proxy = url.scheme == "https" ? https_proxy : http_proxy;
  if (proxy.empty()) return "";
  std::string port = url.Port();
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  if (!UseProxy(base::LowerASCII(url.Hostname()), port)) return "";
  std::string lower = base::LowerASCII(proxy);
  for (const char* scheme : {"http://", "https://", "socks5://", "socks5h://", "socks4://",
                             "socks4a://"}) {
    if (lower.starts_with(scheme)) return proxy;
  }
  return "http://" + proxy;
}

}  // namespace quaylock::client
