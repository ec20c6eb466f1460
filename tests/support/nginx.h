#pragma once

// nginx in front of a loopback server, for TLS and HTTP/2 tests. Each instance makes a
// throwaway certificate authority and a server certificate with openssl, writes its own
// configuration, logs and pid file into a temporary folder and runs nginx there as the
// current user (root or not), in the foreground, as a child of the test. The destructor
// stops it.

#include <string>
#include <vector>

#include "support/process.h"

namespace testing_support {

class Nginx {
 public:
  // Where it listens besides 127.0.0.1.
  enum class Also { kNothing, kIPv6Loopback };
  // The throwaway authorities: the CA, and the intermediate one that the CA signs.
  enum class Authority { kCA, kIntermediate };

  // Proxies https://127.0.0.1:<port()> (TLS, HTTP/2 offered) to http://127.0.0.1:<upstream_port>.
  // The certificate names 127.0.0.1, localhost and `extra_names`.
  explicit Nginx(int upstream_port, std::vector<std::string> extra_names = {});
  // The same with a certificate whose subjectAltName is `subject_alt_name` (as openssl takes
  // it: "IP:127.0.0.1,DNS:localhost") and whose subject CN is still 127.0.0.1; with
  // kIPv6Loopback it also listens on [::1] at the same port.
  Nginx(int upstream_port, const std::string& subject_alt_name, Also also);
  // The first form with the server certificate signed by `signer`. With kIntermediate the CA
  // signs an intermediate authority that signs the server certificate, and nginx sends the
  // server certificate alone: a client must find the intermediate among what it trusts.
  Nginx(int upstream_port, Authority signer);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // Empty when nginx runs; otherwise why it does not.
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string url() const;
  // The PEM file of the throwaway authority that signed the server certificate.
  const std::string& ca_file() const { return ca_file_; }
  // The PEM file of another authority, which did not sign it.
  const std::string& other_ca_file() const { return other_ca_file_; }
  // The PEM file of the intermediate authority; empty unless it signed the server certificate.
  const std::string& intermediate_file() const { return intermediate_file_; }
  // A PEM file with the certificate of `authority` issued again, with the same subject, key
  // and issuer, valid only in January 2020. Empty, with error() set, when openssl fails.
  std::string ExpiredCopy(Authority authority);

 private:
  void Setup(int upstream_port, const std::string& subject_alt_name, Also also, Authority signer);
  bool MakeCertificates(const std::string& subject_alt_name, Authority signer);
  // openssl with `args`, in the instance's folder; on failure sets error_.
  bool OpenSSL(const std::vector<std::string>& args);
  bool Start(int upstream_port, Also also);
  void Stop();

  std::string dir_;
  std::string ca_file_;
  std::string other_ca_file_;
  std::string intermediate_file_;
  std::string error_;
  int port_ = 0;
  BackgroundServer server_;
};

}  // namespace testing_support
