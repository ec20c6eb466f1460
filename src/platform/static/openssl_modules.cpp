// OpenSSL in a static program (cmake/static.cmake links these in with --wrap): it reads no
// configuration file and loads no module. A system's openssl.cnf may name provider or engine
// modules (or, through .include, whatever another program put there), and a module is loaded
// with dlopen, which in a static glibc program loads a second C library built for that
// system. So the programs' TLS and digests are OpenSSL's built-in defaults, the same on every
// system, and OPENSSL_CONF, OPENSSL_MODULES and OPENSSL_ENGINES are not read.

#include <openssl/crypto.h>

extern "C" {

int __real_OPENSSL_init_crypto(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings);

// Every initialisation, libssl's and the implicit ones of libcrypto, asks for no
// configuration; the first to run settles it for the process.
int __wrap_OPENSSL_init_crypto(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  opts &= ~static_cast<uint64_t>(OPENSSL_INIT_LOAD_CONFIG);
  opts |= OPENSSL_INIT_NO_LOAD_CONFIG;
  return __real_OPENSSL_init_crypto(opts, settings);
}

// Its callers are OpenSSL's DSO layer and SQLite's extension loader (which the sandbox never
// uses): each reads a failure as "module not found".
void* __wrap_dlopen(const char*, int) { return nullptr; }

}  // extern "C"
