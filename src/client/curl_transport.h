#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "client/http.h"

namespace quaylock::client {

struct CurlOptions {
  // Limit for one send: connecting, every redirect hop and reading the final body.
  std::chrono::nanoseconds timeout = kDefaultTimeout;
};

// The HTTP transport over libcurl: one connection-reusing handle, redirects followed by us
// (at most 10; the API key only ever goes to the original host), proxies chosen from the
// environment by us, gzip answers decoded and checked to their end, HTTP/2 when a TLS server
// offers it. Fails when libcurl cannot be initialised.
base::Result<std::shared_ptr<Transport>> NewCurlTransport(CurlOptions options = {});

// libcurl's version and the TLS, HTTP/2 and other libraries it was built with.
std::string CurlVersion();

}  // namespace quaylock::client
