#pragma once

// Where a delivery goes: the parts of a webhook_url, the addresses its host stands for, and
// whether each of them may be called.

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

// Every address `host` stands for: itself when it is an address, else the names of
// `hosts_file` (the static program has no other lookup) and then the system's resolver.
// Looked up once per attempt; the connection then goes to an address of this list.
base::Result<std::vector<IpAddress>> ResolveHost(const std::string& host,
                                                 const std::string& hosts_file = "/etc/hosts");

// The first of `addresses` that none of `allowed` holds, or nullptr when all are allowed.
const IpAddress* FirstRefused(std::span<const IpAddress> addresses,
                              std::span<const IpNetwork> allowed);

// The networks a webhook may reach without --webhook-allow: loopback (127.0.0.0/8, ::1).
std::vector<IpNetwork> LoopbackNetworks();

}  // namespace quaylock::sandbox
