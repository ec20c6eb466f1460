#include "support/nginx.h"

#include <unistd.h>

#include <filesystem>

#include "support/net.h"
#include "support/process.h"

namespace testing_support {

namespace {

std::string NamesOf(const std::vector<std::string>& extra_names) {
  std::string san = "IP:127.0.0.1,DNS:localhost";
  for (const auto& n : extra_names) san += ",DNS:" + n;
  return san;
}

}  // namespace

Nginx::Nginx(int upstream_port, std::vector<std::string> extra_names)
    : Nginx(upstream_port, NamesOf(extra_names), Also::kNothing) {}

Nginx::Nginx(int upstream_port, const std::string& subject_alt_name, Also also) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quaylock-nginx-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  if (!MakeCertificates(subject_alt_name)) return;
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

bool Nginx::MakeCertificates(const std::string& subject_alt_name) {
  std::string openssl = FindProgram("openssl");
  if (openssl.empty()) {
    error_ = "openssl is not installed";
    return false;
  }
  auto run = [&](const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir_;
    RunResult r = Run(openssl, args, options);
    if (r.status != 0) error_ = "openssl " + args[0] + " failed: " + r.err;
    return r.status == 0;
  };
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes"};
  auto make_ca = [&](const std::string& name, const std::string& cn) {
    std::vector<std::string> args = {"req", "-x509"};
    args.insert(args.end(), ec.begin(), ec.end());
    args.insert(args.end(), {"-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
                             "-subj", "/CN=" + cn, "-addext",
                             "basicConstraints=critical,CA:TRUE", "-addext",
                             "keyUsage=critical,keyCertSign,cRLSign"});
    return run(args);
  };
  if (!make_ca("ca", "quaylock test CA") || !make_ca("other-ca", "quaylock other CA")) return false;

  WriteFile(dir_ + "/server.ext",
            "subjectAltName=" + subject_alt_name + "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n");
  std::vector<std::string> csr = {"req"};
  csr.insert(csr.end(), ec.begin(), ec.end());
  csr.insert(csr.end(), {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
  if (!run(csr)) return false;
  if (!run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"})) {
    return false;
  }
  ca_file_ = dir_ + "/ca.pem";
  other_ca_file_ = dir_ + "/other-ca.pem";
  return true;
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
