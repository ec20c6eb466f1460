#include "client/trust_roots.h"

#include "base/ascii.h"
#include "base/hex.h"
#include "platform/platform.h"

namespace quaylock::client {
namespace {

// Folders of hashed certificate links: Debian, Ubuntu, Alpine and Arch keep them in
// /etc/ssl/certs, openSUSE in its own folder (linked from /etc/ssl/certs there too).
constexpr const char* kHashedDirs[] = {
    "/etc/ssl/certs",
    "/var/lib/ca-certificates/openssl",
};

// Bundles, for systems without a hashed folder (Fedora and RHEL among them).
constexpr const char* kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL, CentOS
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine, Arch
};

// "9d04f354.0": the name OpenSSL looks a certificate up by. A folder with one such name is
// one OpenSSL can use, and usually the first few entries read show one.
bool IsHashedName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!base::IsHexDigit(name[i]) || base::LowerASCII(name[i]) != name[i]) return false;  // OpenSSL writes lower case
  }
  for (size_t i = 9; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

TrustRoots FindTrustRoots(const std::function<const char*(const char*)>& getenv,
                          std::string_view root) {
  auto env = [&](const char* name) -> std::string {
    const char* v = getenv(name);
    return v != nullptr ? v : "";
  };
  TrustRoots roots{env("SSL_CERT_FILE"), env("SSL_CERT_DIR")};
  if (roots.dir.empty()) {
    for (const char* dir : kHashedDirs) {
      if (std::string path = std::string(root) + dir; platform::FolderHasEntry(path, IsHashedName)) {
        roots.dir = std::move(path);
        break;
      }
    }
  }
  if (roots.file.empty() && roots.dir.empty()) {
    for (const char* bundle : kBundles) {
      if (std::string path = std::string(root) + bundle; platform::IsRegularFile(path)) {
        roots.file = std::move(path);
        break;
      }
    }
  }
  return roots;
}

}  // namespace quaylock::client
