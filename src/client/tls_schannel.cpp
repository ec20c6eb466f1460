// The Windows build: libcurl over Schannel, which has the system's certificate store and
// configuration of its own; only the certificate files chosen for it are passed on.
#include "client/tls.h"

namespace quaylock::client {

struct TlsSetup::State {};

TlsSetup::TlsSetup(TrustRoots roots) : roots_(std::move(roots)) {}
TlsSetup::~TlsSetup() = default;

base::Result<> TlsSetup::Prepare() { return {}; }

void TlsSetup::Apply(CURL* handle, bool) const {
  curl_easy_setopt(handle, CURLOPT_CAINFO, roots_.file.empty() ? nullptr : roots_.file.c_str());
  curl_easy_setopt(handle, CURLOPT_CAPATH, roots_.dir.empty() ? nullptr : roots_.dir.c_str());
}

}  // namespace quaylock::client
