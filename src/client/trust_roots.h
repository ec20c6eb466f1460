#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quaylock::client {

// Where the certificate authorities that TLS servers are verified against come from. An
// empty member is not used; both empty means nothing is trusted.
struct TrustRoots {
  std::string file;  // a PEM bundle
  std::string dir;   // a folder of certificates named by subject hash
};

// SSL_CERT_FILE and SSL_CERT_DIR as other tools honour them; without SSL_CERT_DIR, the first
// hashed system folder; without either variable and without such a folder, the first system
// bundle. Folders and bundles are looked for where the common Linux families keep them,
// below `root` (for tests; "" is the real file system).
TrustRoots FindTrustRoots(const std::function<const char*(const char*)>& getenv,
                          std::string_view root = "");

}  // namespace quaylock::client
