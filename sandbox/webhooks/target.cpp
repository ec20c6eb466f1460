#include "sandbox/webhooks/target.h"

#include <ares.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "base/number.h"
#include "base/resolver_timing.h"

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

// One lookup's answer, filled by c-ares's callback.
struct Lookup {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<IpAddress> addresses;
};

void OnAddresses(void* arg, int status, int /*timeouts*/, ares_addrinfo* found) {
  Lookup& lookup = *static_cast<Lookup*>(arg);
  lookup.done = true;
  lookup.status = status;
  if (found == nullptr) return;
  for (ares_addrinfo_node* n = found->nodes; n != nullptr; n = n->ai_next) {
    IpAddress a;
    if (n->ai_family == AF_INET) {
      std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in*>(n->ai_addr)->sin_addr, 4);
      a.v4 = true;
    } else if (n->ai_family == AF_INET6) {
      std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in6*>(n->ai_addr)->sin6_addr, 16);
      // A mapped address is the IPv4 one it carries, for the check as for the connection.
      if (std::optional<IpAddress> plain = ParseIpAddress(ToString(a))) a = *plain;
    } else {
      continue;
    }
    if (std::find_if(lookup.addresses.begin(), lookup.addresses.end(), [&](const IpAddress& b) {
          return b.v4 == a.v4 && b.bytes == a.bytes;
        }) == lookup.addresses.end()) {
      lookup.addresses.push_back(a);
    }
  }
  ares_freeaddrinfo(found);
}

// Runs the channel's queries until `lookup` is answered or `deadline` passes. poll(), not
// c-ares's fd_set calls: the sandbox may hold more than 1023 sockets.
void Wait(ares_channel channel, const Lookup& lookup, std::chrono::steady_clock::time_point deadline) {
  while (!lookup.done) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t n = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      const short events = static_cast<short>((ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0) |
                                              (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0));
      if (events != 0) fds[n++] = pollfd{socks[i], events, 0};
    }
    timeval most{static_cast<time_t>(left.count() / 1000000),
                 static_cast<suseconds_t>(left.count() % 1000000)};
    timeval tv{};
    const timeval* wait = ares_timeout(channel, &most, &tv);
    const int64_t ms = int64_t{wait->tv_sec} * 1000 + (wait->tv_usec + 999) / 1000;
    if (::poll(fds, n, static_cast<int>(ms)) <= 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // the timeouts due
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      const bool in = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
      const bool out = fds[i].revents & POLLOUT;
      if (in || out) {
        ares_process_fd(channel, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
      }
    }
  }
}

}  // namespace

base::Result<std::vector<IpAddress>> ResolveHost(const std::string& host,
                                                 std::chrono::milliseconds time_limit) {
  if (std::optional<IpAddress> a = ParseIpAddress(host)) return std::vector<IpAddress>{*a};
  static const int library = ares_library_init(ARES_LIB_INIT_ALL);
  if (library != ARES_SUCCESS) return base::Fail("cannot resolve " + host + ": " + ares_strerror(library));
  // A channel per lookup: it reads /etc/hosts and /etc/resolv.conf as they are now, as a
  // container's network may have changed them since the start.
  ares_options options{};
  const base::ResolverTiming timing = base::ResolverTiming::Read();
  options.timeout = timing.timeout_ms;
  options.tries = timing.attempts;
  ares_channel channel = nullptr;
  if (const int rc = ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
      rc != ARES_SUCCESS) {
    return base::Fail("cannot resolve " + host + ": " + ares_strerror(rc));
  }
  Lookup lookup;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ares_getaddrinfo(channel, host.c_str(), nullptr, &hints, OnAddresses, &lookup);
  Wait(channel, lookup, std::chrono::steady_clock::now() + time_limit);
  const bool answered = lookup.done;
  ares_destroy(channel);  // a query still out ends here, its callback called with the reason
  if (!answered) {
    return base::Fail("cannot resolve " + host + ": no answer within " +
                      std::to_string(time_limit.count()) + " ms");
  }
  if (lookup.status != ARES_SUCCESS) {
    return base::Fail("cannot resolve " + host + ": " + ares_strerror(lookup.status));
  }
  if (lookup.addresses.empty()) return base::Fail("cannot resolve " + host + ": no address");
  return lookup.addresses;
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
