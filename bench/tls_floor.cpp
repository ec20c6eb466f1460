// The floor under any HTTPS client over OpenSSL: OpenSSL initialised as libcurl initialises it
// (the built-in engines and the system's configuration), one client context trusting one CA
// file, one verified handshake with 127.0.0.1 (chain and address), one HTTP/1.1 GET and the
// first bytes of its answer. Linked as quaylock is, with the same static OpenSSL. bench/compare
// times it beside quaylock's and curl's runs with only the server's CA.
//
//   tls_floor PORT CA_FILE PATH

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <string>

#include "loopback_connect.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  OPENSSL_init_ssl(OPENSSL_INIT_ENGINE_ALL_BUILTIN | OPENSSL_INIT_LOAD_CONFIG, nullptr);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr || SSL_CTX_load_verify_locations(ctx, argv[2], nullptr) != 1) return 1;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);

  const int fd = ConnectLoopback(argv[1]);
  if (fd < 0) return 1;

  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1") != 1 ||
      SSL_set_fd(ssl, fd) != 1 || SSL_connect(ssl) != 1) {
    return 1;
  }
  const std::string request = std::string("GET ") + argv[3] + " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] +
                              "\r\nConnection: close\r\n\r\n";
  if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) {
    return 1;
  }
  char answer[4096];
  if (SSL_read(ssl, answer, sizeof answer) <= 0) return 1;
  ::_exit(0);
}
