#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "client/http.h"

namespace quaylock::client {

struct CurlOptions {
  // Limit for one send: connecting, every redirect hop and reading the final body.
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
  // Loaded with dlopen on creation, so runs that send nothing never load it.
  std::string library = "libcurl.so.4";
  // Where proxy and certificate variables come from; empty: the process environment.
  std::function<const char*(const char*)> getenv;
};

// The HTTP transport over libcurl: one connection-reusing handle, redirects followed by us
// (at most 10; the API key only ever goes to the original host), proxies chosen from the
// environment by us, gzip answers decoded, HTTP/2 when a TLS server offers it.
// Fails with "failed to load <library>: <reason>" when the library cannot be loaded.
base::Result<std::shared_ptr<Transport>> NewCurlTransport(CurlOptions options = {});

}  // namespace quaylock::client
