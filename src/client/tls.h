#pragma once

#include <curl/curl.h>

#include <memory>

#include "base/error.h"
#include "client/trust_roots.h"

namespace quaylock::client {

// The TLS side of the transport: what a hop over TLS (an https URL, or a proxy reached over
// TLS) needs before libcurl connects. Plain-HTTP hops never touch it, so a plain-HTTP run
// pays nothing for TLS. One implementation per TLS library that libcurl is built with.
class TlsSetup {
 public:
  explicit TlsSetup(TrustRoots roots);
  ~TlsSetup();
  TlsSetup(const TlsSetup&) = delete;
  TlsSetup& operator=(const TlsSetup&) = delete;

  // Readies TLS for the first hop that needs it (later calls are cheap): the system's TLS
  // configuration and the trust roots.
  base::Result<> Prepare();

  // Sets the trust options of `handle` (after a reset) for a hop over TLS; `tls_proxy` says
  // whether the proxy is reached over TLS as well.
  void Apply(CURL* handle, bool tls_proxy) const;

 private:
  struct State;
  TrustRoots roots_;
  std::unique_ptr<State> state_;
};

}  // namespace quaylock::client
