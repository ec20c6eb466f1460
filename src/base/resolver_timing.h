#pragma once

#include <string_view>

namespace base {

// How long the resolver waits for a name server and how often it asks, as glibc's resolver
// reads them: `options timeout:N attempts:N` in /etc/resolv.conf, then the same in the
// RES_OPTIONS variable, which wins. c-ares 1.18, libcurl's resolver, reads neither (its own
// defaults are 5 s and 4 tries), so the client's transport and the sandbox's webhook lookups
// hand them to it; a silent or failing resolver then costs what it did through glibc.
struct ResolverTiming {
  int timeout_ms = 5000;  // glibc's RES_TIMEOUT, 5 s, at most 30 s
  int attempts = 2;       // glibc's RES_DFLRETRY, at most 5

  // From the text of resolv.conf and the value of RES_OPTIONS (empty when unset).
  static ResolverTiming Parse(std::string_view resolv_conf, std::string_view res_options);
  // From /etc/resolv.conf and RES_OPTIONS as they are now.
  static ResolverTiming Read();
};

}  // namespace base
