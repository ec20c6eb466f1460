#include "support/nginx.h"

#include <unistd.h>

#include <filesystem>

#include "support/net.h"
#include "support/process.h"

namespace testing_support {

namespace {

const char* const kDefaultNames = "IP:127.0.0.1,DNS:localhost";

std::string NamesOf(const std::vector<std::string>& extra_names) {
  std::string san = kDefaultNames;
  for (const auto& n : extra_names) san += ",DNS:" + n;
  return san;
}

const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes"};
const char* const kAuthorityExtensions =
    "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";

// What `openssl ca` needs to issue certificates again; subjects may repeat.
const char* const kIssuerConfig =
    "[ca]\ndefault_ca = issuer\n"
    "[issuer]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
    "policy = any\nunique_subject = no\nemail_in_dn = no\n"
    "[any]\ncommonName = supplied\n"
    "[authority]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";

// Whether both halves (r and s) of a certificate's ECDSA signature take their full 32 bytes.
// Under Wine, crypt32 refused a signature now and then (chain error mask 0x8, "signature not
// valid") where Windows and OpenSSL accept it; a half with leading zero bytes, about one
// signature in 128, is what sets such a signature apart. `der` is the whole certificate; its
// signature is the BIT STRING that ends it: 03 len 00 30 len 02 rlen r 02 slen s.
bool FullLengthSignature(const std::string& der) {
  const size_t n = der.size();
  for (size_t p = n > 80 ? n - 80 : 0; p + 9 < n; ++p) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(der[i]); };
    if (at(p) != 0x03 || p + 2 + at(p + 1) != n || at(p + 2) != 0 || at(p + 3) != 0x30 || at(p + 5) != 0x02) continue;
    const size_t r_len = at(p + 6);
    if (p + 8 + r_len >= n || at(p + 7 + r_len) != 0x02) return false;
    return r_len >= 32 && at(p + 8 + r_len) >= 32;
  }
  return false;
}

// Whether both coordinates of the certificate's P-256 public key (the point 04 X Y of its
// subject key) start with a byte other than zero. Under Wine the chain check still failed now
// and then with full-length signatures: a coordinate with a leading zero byte, about one key
// in 128, read back as a shorter number, would make every signature of that key look wrong.
bool FullLengthKey(const std::string& der) {
  const std::string point("\x03\x42\x00\x04", 4);  // BIT STRING of 66 bytes: the point
  const size_t p = der.find(point);
  if (p == std::string::npos || p + 4 + 64 > der.size()) return false;
  return der[p + 4] != 0 && der[p + 4 + 32] != 0;
}

}  // namespace

Nginx::Nginx(int upstream_port, std::vector<std::string> extra_names)
    : Nginx(upstream_port, NamesOf(extra_names), Also::kNothing) {}

Nginx::Nginx(int upstream_port, Authority signer) { Setup(upstream_port, kDefaultNames, Also::kNothing, signer); }

Nginx::Nginx(int upstream_port, const std::string& subject_alt_name, Also also) {
  Setup(upstream_port, subject_alt_name, also, Authority::kCA);
}

void Nginx::Setup(int upstream_port, const std::string& subject_alt_name, Also also, Authority signer) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quaylock-nginx-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  if (!MakeCertificates(subject_alt_name, signer)) return;
  // The port is picked before nginx binds it; another process may take it in between,
  // so try a few.
  for (int i = 0; i < 5; ++i) {
    if (Start(upstream_port, also)) return;
  }
}

Nginx::~Nginx() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string Nginx::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

bool Nginx::OpenSSL(const std::vector<std::string>& args) {
  std::string openssl = FindProgram("openssl");
  if (openssl.empty()) {
    error_ = "openssl is not installed";
    return false;
  }
  RunOptions options;
  options.cwd = dir_;
  RunResult r = Run(openssl, args, options);
  if (r.status != 0) error_ = "openssl " + args[0] + " failed: " + r.err;
  return r.status == 0;
}

bool Nginx::MakeCertificates(const std::string& subject_alt_name, Authority signer) {
  // Signs `name`.pem with `sign` again (ECDSA draws a new signature each time, and a new key
  // where `sign` makes one) until its signature has full-length halves (FullLengthSignature)
  // and its key full-length coordinates (FullLengthKey), so that every certificate of the
  // fixture verifies under Wine too.
  auto SignedInFull = [&](const std::string& name, const auto& sign) {
    for (int i = 0; i < 20; ++i) {
      if (!sign() || !OpenSSL({"x509", "-in", name + ".pem", "-outform", "der", "-out", name + ".der"})) return false;
      const std::string der = ReadFile(dir_ + "/" + name + ".der");
      if (FullLengthSignature(der) && FullLengthKey(der)) return true;
    }
    error_ = "no full-length ECDSA key and signature for " + name + " in 20 tries";
    return false;
  };
  auto make_ca = [&](const std::string& name, const std::string& cn) {
    std::vector<std::string> args = {"req", "-x509"};
    args.insert(args.end(), kNewKey.begin(), kNewKey.end());
    args.insert(args.end(), {"-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
                             "-subj", "/CN=" + cn, "-addext",
                             "basicConstraints=critical,CA:TRUE", "-addext",
                             "keyUsage=critical,keyCertSign,cRLSign"});
    return SignedInFull(name, [&] { return OpenSSL(args); });
  };
  // A key and a request for `subject`, signed by the authority `issuer` for two days.
  auto issue = [&](const std::string& name, const std::string& subject, const std::string& issuer,
                   const std::string& ext_file) {
    std::vector<std::string> csr = {"req"};
    csr.insert(csr.end(), kNewKey.begin(), kNewKey.end());
    csr.insert(csr.end(), {"-keyout", name + ".key", "-out", name + ".csr", "-subj", subject});
    // A new key with each try, as FullLengthKey may ask for one.
    return SignedInFull(name, [&] {
      return OpenSSL(csr) &&
             OpenSSL({"x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey",
                      issuer + ".key", "-CAcreateserial", "-out", name + ".pem", "-days", "2",
                      "-extfile", ext_file});
    });
  };
  if (!make_ca("ca", "quaylock test CA") || !make_ca("other-ca", "quaylock other CA")) return false;
  std::string server_issuer = "ca";
  if (signer == Authority::kIntermediate) {
    WriteFile(dir_ + "/authority.ext", kAuthorityExtensions);
    if (!issue("intermediate", "/CN=quaylock test intermediate CA", "ca", "authority.ext")) return false;
    intermediate_file_ = dir_ + "/intermediate.pem";
    server_issuer = "intermediate";
  }
  WriteFile(dir_ + "/server.ext",
            "subjectAltName=" + subject_alt_name + "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n");
  if (!issue("server", "/CN=127.0.0.1", server_issuer, "server.ext")) return false;
  ca_file_ = dir_ + "/ca.pem";
  other_ca_file_ = dir_ + "/other-ca.pem";
  return true;
}

std::string Nginx::ExpiredCopy(Authority authority) {
  const std::string name = authority == Authority::kCA ? "ca" : "intermediate";
  const std::string copy = "expired-" + name + ".pem";
  if (!std::filesystem::exists(dir_ + "/serial")) {
    WriteFile(dir_ + "/issuer.cnf", kIssuerConfig);
    WriteFile(dir_ + "/index.txt", "");
    WriteFile(dir_ + "/serial", "1000\n");
  }
  std::vector<std::string> ca = {"ca", "-batch", "-notext", "-config", "issuer.cnf", "-in", name + "-again.csr",
                                 "-out", copy, "-startdate", "20200101000000Z", "-enddate", "20200201000000Z",
                                 "-extensions", "authority"};
  if (authority == Authority::kCA) ca.insert(ca.end(), {"-selfsign", "-keyfile", "ca.key"});
  else ca.insert(ca.end(), {"-cert", "ca.pem", "-keyfile", "ca.key"});
  // The subject is read from the certificate, so that the copy's is the same name, byte for byte.
  if (!OpenSSL({"x509", "-in", name + ".pem", "-x509toreq", "-key", name + ".key", "-out", name + "-again.csr"}) ||
      !OpenSSL(ca)) {
    return "";
  }
  return dir_ + "/" + copy;
}

bool Nginx::Start(int upstream_port, Also also) {
  std::string nginx = FindProgram("nginx");
  if (nginx.empty()) {
    error_ = "nginx is not installed";
    return false;
  }
  port_ = FreeLoopbackPort();
  const std::string& d = dir_;
  std::string listens = "    listen 127.0.0.1:" + std::to_string(port_) + " ssl http2;\n";
  if (also == Also::kIPv6Loopback) listens += "    listen [::1]:" + std::to_string(port_) + " ssl http2;\n";
  // One process, no workers: nothing changes user (so it works as root and as anyone
  // else), and the process dies with the test if the test dies first.
  std::string conf =
      "daemon off;\n"
      "master_process off;\n"
      "pid " + d + "/nginx.pid;\n"
      "error_log " + d + "/error.log info;\n"
      "events { worker_connections 64; }\n"
      "http {\n"
      "  access_log " + d + "/access.log;\n"
      "  client_body_temp_path " + d + "/client_body;\n"
      "  proxy_temp_path " + d + "/proxy_temp;\n"
      "  fastcgi_temp_path " + d + "/fastcgi_temp;\n"
      "  uwsgi_temp_path " + d + "/uwsgi_temp;\n"
      "  scgi_temp_path " + d + "/scgi_temp;\n"
      "  server {\n"
      + listens +
      "    ssl_certificate " + d + "/server.pem;\n"
      "    ssl_certificate_key " + d + "/server.key;\n"
      "    location / {\n"
      "      proxy_pass http://127.0.0.1:" + std::to_string(upstream_port) + ";\n"
      "      proxy_http_version 1.1;\n"
      "      proxy_set_header Host $http_host;\n"
      "      proxy_set_header Connection \"\";\n"
      "      proxy_buffering off;\n"
      "      proxy_redirect off;\n"
      "    }\n"
      "  }\n"
      "}\n";
  WriteFile(d + "/nginx.conf", conf);

  std::vector<std::string> args = {nginx, "-p", d + "/", "-c", d + "/nginx.conf",
                                   "-e", d + "/error.log"};
  const std::string out_path = d + "/nginx.out";
  if (auto failed = server_.Start(args, out_path, port_)) {
    error_ = "nginx " + *failed + ": " + ReadFile(out_path) + ReadFile(d + "/error.log");
    return false;
  }
  error_.clear();
  return true;
}

void Nginx::Stop() { server_.Stop(); }

}  // namespace testing_support
