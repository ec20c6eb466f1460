# The static client's OpenSSL (QL_STATIC; included by cmake/curl.cmake): Debian's openssl
# source (scripts/curl-source openssl unpacks it into third_party/openssl/src, Debian's patches
# applied) configured as Debian configures it, with Debian's target and security level, less
# what the client never uses. A static-pie program relocates every pointer of its tables at
# each start, and most of them were OpenSSL's: its provider's algorithm tables, error texts,
# ASN.1 templates and cipher lists. Without the algorithms and protocols below, 27 % fewer
# relocations and 30 fewer pages written at start (bench/README.md).
#
# Kept: TLS 1.2 and 1.3 as a client, ECDHE over X25519, X448 and the NIST curves, RSA, RSA-PSS
# and ECDSA signatures, AES (GCM, CCM and the rest), ChaCha20-Poly1305, the SHA-1, SHA-2 and
# SHA-3 digests, HMAC and HKDF, X.509 with PKCS#7 and PKCS#12, the error texts. Left out: SSL 3,
# TLS 1.0 and 1.1, DTLS, SRP and PSK, finite-field DH and DSA, the legacy and national
# ciphers and digests, CMS, CMP, OCSP, time stamps, certificate transparency, engines,
# loadable modules and the automatic configuration (the static programs read none:
# src/platform/static/openssl_modules.cpp).
#
# Built once per architecture and cached under <source>/build/openssl/<target>-<key>/, which
# every build folder of the tree shares (the key: the source's version, the options, the
# compiler and its flags). Each build runs at configure time and installs the headers and the
# static archives into root/. The Configure is given the source as a path relative to the
# build folder and every path it records is fixed (--prefix /usr, as Debian's), and the build
# time that OpenSSL_version reports is the Debian changelog's, so two clones of the tree build
# the same bytes. Sets QL_OPENSSL_ROOT, QL_OPENSSL_SSL, QL_OPENSSL_CRYPTO and
# QL_OPENSSL_INCLUDE.

set(QL_OPENSSL_SOURCE_DIR "${PROJECT_SOURCE_DIR}/third_party/openssl/src" CACHE PATH
    "Unpacked OpenSSL source (scripts/curl-source openssl puts Debian's there)")
set(_ql_ossl_stamp "${QL_OPENSSL_SOURCE_DIR}/../VERSION")
if(NOT EXISTS "${QL_OPENSSL_SOURCE_DIR}/Configure" OR NOT EXISTS "${_ql_ossl_stamp}")
  message(FATAL_ERROR "No OpenSSL source in ${QL_OPENSSL_SOURCE_DIR}: run scripts/deps, which "
                      "fetches Debian's")
endif()

set(QL_OPENSSL_OPTIONS
    no-shared no-module no-dso no-engine no-dynamic-engine no-legacy no-autoload-config
    no-tests no-unit-test
    no-ssl3 no-ssl3-method no-tls1 no-tls1-method no-tls1_1 no-tls1_1-method
    no-dtls no-dtls1 no-dtls1-method no-dtls1_2 no-dtls1_2-method no-sctp no-srtp no-dgram
    no-srp no-psk no-nextprotoneg no-weak-ssl-ciphers no-ssl-trace no-comp no-zlib
    no-dh no-dsa no-ec2m no-sm2 no-gost
    no-idea no-seed no-rc2 no-rc4 no-rc5 no-bf no-cast no-des no-camellia no-aria no-sm4
    no-md2 no-md4 no-mdc2 no-rmd160 no-whirlpool no-sm3 no-blake2 no-siphash no-cmac
    no-siv no-ocb no-scrypt
    no-cms no-cmp no-ocsp no-ts no-ct no-rfc3779
    no-capieng no-afalgeng no-padlockeng no-devcryptoeng no-loadereng no-uplink no-ktls
    no-fips no-ui-console no-async no-multiblock
    # As Debian's own build.
    no-rdrand)
# Debian's names of the architectures, for its Configure targets (Configurations/20-debian.conf).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_ql_ossl_target debian-amd64)
  set(_ql_ossl_multiarch x86_64-linux-gnu)
  list(APPEND QL_OPENSSL_OPTIONS enable-ec_nistp_64_gcc_128)   # as Debian's amd64 build
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(_ql_ossl_target debian-arm64)
  set(_ql_ossl_multiarch aarch64-linux-gnu)
else()
  message(FATAL_ERROR "No OpenSSL target for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
# Hardened as Debian builds its packages; one section per function and per table, so the
# program's --gc-sections keeps only what it reaches. No path in the flags: OpenSSL_version
# prints them.
set(_ql_ossl_cflags "-O2 -fstack-protector-strong -Wformat -Werror=format-security -ffunction-sections -fdata-sections")
set(_ql_ossl_cppflags "-D_FORTIFY_SOURCE=2")
# The C compiler beside the program's C++ one (g++ -> gcc, aarch64-linux-gnu-g++ ->
# aarch64-linux-gnu-gcc), by name from the PATH.
get_filename_component(_ql_ossl_cc "${CMAKE_CXX_COMPILER}" NAME)
string(REGEX REPLACE "^(.*)[cg]\\+\\+(-[0-9]+|)$" "\\1gcc\\2" _ql_ossl_cc "${_ql_ossl_cc}")

file(STRINGS "${_ql_ossl_stamp}" _ql_ossl_version LIMIT_COUNT 1)
execute_process(COMMAND "${_ql_ossl_cc}" -dumpfullversion OUTPUT_VARIABLE _ql_ossl_ccversion
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(SHA256 _ql_ossl_key "${_ql_ossl_version};${QL_OPENSSL_OPTIONS};${_ql_ossl_target};${_ql_ossl_cc} ${_ql_ossl_ccversion};${_ql_ossl_cflags};${_ql_ossl_cppflags}")
string(SUBSTRING "${_ql_ossl_key}" 0 16 _ql_ossl_key)
set(_ql_ossl_dir "${PROJECT_SOURCE_DIR}/build/openssl/${_ql_ossl_target}-${_ql_ossl_key}")
set(QL_OPENSSL_ROOT "${_ql_ossl_dir}/root/usr")
set(QL_OPENSSL_INCLUDE "${QL_OPENSSL_ROOT}/include")
set(QL_OPENSSL_SSL "${QL_OPENSSL_ROOT}/lib/${_ql_ossl_multiarch}/libssl.a")
set(QL_OPENSSL_CRYPTO "${QL_OPENSSL_ROOT}/lib/${_ql_ossl_multiarch}/libcrypto.a")

function(_ql_build_openssl)
  file(MAKE_DIRECTORY "${PROJECT_SOURCE_DIR}/build/openssl")
  # Build folders configured at once (scripts/test's stages, two presets) build it once.
  file(LOCK "${_ql_ossl_dir}.lock" GUARD FUNCTION TIMEOUT 3600)
  if(EXISTS "${_ql_ossl_dir}/done")
    return()
  endif()
  message(STATUS "Building OpenSSL ${_ql_ossl_version} (${_ql_ossl_target}) into ${_ql_ossl_dir}")
  set(work "${_ql_ossl_dir}/build")
  file(REMOVE_RECURSE "${_ql_ossl_dir}/root" "${work}")
  file(MAKE_DIRECTORY "${work}")
  file(RELATIVE_PATH src "${work}" "${QL_OPENSSL_SOURCE_DIR}")
  execute_process(COMMAND dpkg-parsechangelog -l "${QL_OPENSSL_SOURCE_DIR}/debian/changelog" -STimestamp
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(env SOURCE_DATE_EPOCH=${epoch} "CFLAGS=${_ql_ossl_cflags}" "CPPFLAGS=${_ql_ossl_cppflags}"
      LDFLAGS= CC=${_ql_ossl_cc})
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
  foreach(step
      "perl;${src}/Configure;${QL_OPENSSL_OPTIONS};--prefix=/usr;--openssldir=/usr/lib/ssl;--libdir=lib/${_ql_ossl_multiarch};${_ql_ossl_target}"
      "make;-j${jobs};build_libs"
      "make;install_dev;DESTDIR=${_ql_ossl_dir}/root")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${step} WORKING_DIRECTORY "${work}"
                    OUTPUT_FILE "${_ql_ossl_dir}/build.log" ERROR_FILE "${_ql_ossl_dir}/build.log"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Building OpenSSL failed (${step}): see ${_ql_ossl_dir}/build.log")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${work}")
  file(WRITE "${_ql_ossl_dir}/done" "${_ql_ossl_version}")
endfunction()
if(NOT EXISTS "${_ql_ossl_dir}/done")
  _ql_build_openssl()
endif()
# A new source, or a cache removed, configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_ql_ossl_stamp}" "${_ql_ossl_dir}/done")
