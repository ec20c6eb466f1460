// The floor under any libcurl-based client: initialise the libcurl that quaylock links (and
// OpenSSL behind it) and exit: what a libcurl client pays before it sends anything, and what
// quaylock's plain-HTTP runs no longer pay (OpenSSL waits for a hop over TLS). bench/compare
// times it beside the real runs; with --version it prints the libraries' versions.

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) std::puts(curl_version());
  std::fflush(stdout);
  ::_exit(0);
}
