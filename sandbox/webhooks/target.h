#pragma once

// Where a delivery goes: the parts of a webhook_url, the addresses its host stands for, and
// whether each of them may be called.

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sandbox/webhooks/networks.h"

namespace quaylock::sandbox {

struct WebhookTarget {
  bool https = false;
  std::string host;  // a name, or an address (an IPv6 one without its brackets)
  int port = 0;
  std::string path;  // with its query; "/" at least
};

// The parts of `url`, which must be http:// or https:// with a host.
base::Result<WebhookTarget> ParseWebhookTarget(std::string_view url);

// Every address `host` stands for, of both families: itself when it is an address, else what
// c-ares finds in /etc/hosts and then from the name servers of /etc/resolv.conf (its search
// domains and ndots too), within `time_limit`. c-ares, not glibc: the static program cannot
// load NSS. Looked up once per attempt; the connection then goes to an address of this list.
base::Result<std::vector<IpAddress>> ResolveHost(const std::string& host,
                                                 std::chrono::milliseconds time_limit);

// The first of `addresses` that none of `allowed` holds, or nullptr when all are allowed.
const IpAddress* FirstRefused(std::span<const IpAddress> addresses,
                              std::span<const IpNetwork> allowed);

// The networks a webhook may reach without --webhook-allow: loopback (127.0.0.0/8, ::1).
std::vector<IpNetwork> LoopbackNetworks();

}  // namespace quaylock::sandbox
