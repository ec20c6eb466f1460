// The trust-root lookup against fake file-system layouts of the common Linux families.

#include "client/trust_roots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/process.h"

namespace quaylock::client {
namespace {

namespace fs = std::filesystem;

// Writes a token header line and nothing more, because FindTrustRoots chooses by entry name and by
// whether a path is a regular file, so the content plays no part.
void Touch(const fs::path& p) {
  // The folders come first, since an ofstream does not create missing parent folders.
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "-----BEGIN CERTIFICATE-----\n";
}

TEST(TrustRootsTest, FirstExistingRootsOfTheFamily) {
  const struct {
    const char* family;
    std::vector<std::string> files;  // created below the fake root
    std::map<std::string, std::string> env;
    // An expected "/etc/ssl/cert.pem" means that path below the fake root, while "!/my/ca.pem"
    // means "/my/ca.pem" itself, because values from the environment are taken over without the
    // root in front.
    std::string want_file;  // below the fake root unless it starts with '!'
    std::string want_dir;
  } cases[] = {
      {"Debian", {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs/9d04f354.0"}, {}, "",
       "/etc/ssl/certs"},
      {"Debian without hashed links", {"/etc/ssl/certs/ca-certificates.crt"}, {},
       "/etc/ssl/certs/ca-certificates.crt", ""},
      {"Fedora", {"/etc/pki/tls/certs/ca-bundle.crt"}, {}, "/etc/pki/tls/certs/ca-bundle.crt", ""},
      {"RHEL 7", {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"}, {},
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", ""},
      {"openSUSE", {"/var/lib/ca-certificates/openssl/0a1b2c3d.1", "/etc/ssl/ca-bundle.pem"}, {},
       "", "/var/lib/ca-certificates/openssl"},
      {"Alpine", {"/etc/ssl/cert.pem"}, {}, "/etc/ssl/cert.pem", ""},
      {"nothing at all", {"/etc/ssl/certs/README"}, {}, "", ""},
      {"SSL_CERT_FILE keeps the hashed folder", {"/etc/ssl/certs/9d04f354.0"},
       {{"SSL_CERT_FILE", "/my/ca.pem"}}, "!/my/ca.pem", "/etc/ssl/certs"},
      {"SSL_CERT_FILE alone", {"/etc/pki/tls/certs/ca-bundle.crt"},
       {{"SSL_CERT_FILE", "/my/ca.pem"}}, "!/my/ca.pem", ""},
      {"SSL_CERT_DIR replaces the folder", {"/etc/ssl/certs/9d04f354.0"},
       {{"SSL_CERT_DIR", "/my/certs"}}, "", "!/my/certs"},
      {"SSL_CERT_DIR keeps out the bundle", {"/etc/ssl/certs/ca-certificates.crt"},
       {{"SSL_CERT_DIR", "/my/certs"}}, "", "!/my/certs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    // The root is requested once per row: a hashed name left over from the Debian row would make
    // the next row find a folder where it expects the bundle.
    const fs::path root = testing_support::MakeTempDir();
    // The leading slash has to go, because joining an absolute path with operator/ discards the
    // left side and the file would land in the real /etc.
    for (const auto& f : c.files) Touch(root / f.substr(1));
    // Returns nullptr for a variable the row does not set, as the real getenv does.
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it != c.env.end() ? it->second.c_str() : nullptr;
    };
    auto expect = [&](const std::string& want) {
      if (want.empty()) return std::string();
      return want[0] == '!' ? want.substr(1) : root.string() + want;
    };
    TrustRoots got = FindTrustRoots(getenv, root.string());
    EXPECT_EQ(got.file, expect(c.want_file));
    EXPECT_EQ(got.dir, expect(c.want_dir));
  }
}

}  // namespace
}  // namespace quaylock::client
