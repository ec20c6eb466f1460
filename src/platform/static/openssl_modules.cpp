// OpenSSL in a static program (cmake/static.cmake links these in with --wrap): it reads no
// configuration file and loads no module. A system's openssl.cnf may name provider or engine
// modules (or, through .include, whatever another program put there), and a module is loaded
// with dlopen, which in a static glibc program loads a second C library built for that
// system. So the programs' TLS and digests are OpenSSL's built-in defaults, the same on every
// system, and OPENSSL_CONF, OPENSSL_MODULES and OPENSSL_ENGINES are not read.

#include <openssl/conf.h>

extern "C" {

// Where OpenSSL reads a configuration file: the initialisation's (the default file or
// OPENSSL_CONF) and OSSL_LIB_CTX_load_config's alike. Nothing is read, and that is success:
// the built-in default provider serves everything.
int __wrap_CONF_modules_load_file_ex(OSSL_LIB_CTX*, const char*, const char*, unsigned long) { return 1; }

// Its callers are OpenSSL's DSO layer and SQLite's extension loader (which the sandbox never
// uses): each reads a failure as "module not found".
void* __wrap_dlopen(const char*, int) { return nullptr; }

}  // extern "C"
