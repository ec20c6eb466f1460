#pragma once

#include <functional>
#include <string>

#include "client/url.h"

namespace quaylock::client {

// The proxy settings of the environment, chosen by us per request so that both letter
// cases of the variables count and loopback hosts are always reached directly.
struct ProxyEnvironment {
  std::string http_proxy;   // HTTP_PROXY, else http_proxy
  std::string https_proxy;  // HTTPS_PROXY, else https_proxy
  std::string no_proxy;     // NO_PROXY, else no_proxy

  // The settings from `getenv`; an empty variable counts as unset.
  static ProxyEnvironment FromEnv(const std::function<const char*(const char*)>& getenv);

  // The proxy URL (with a scheme) for a request to `url`, or "" to connect directly.
  std::string ProxyFor(const URL& url) const;

  // Whether a request to `host` (lower case, no brackets) on `port` goes through a proxy:
  // not for localhost, loopback addresses and hosts that NO_PROXY names.
  bool UseProxy(const std::string& host, const std::string& port) const;
};

}  // namespace quaylock::client
