# libcurl for the client, as the target `ql_curl`.
#
# By default: Debian's curl source (unpacked into third_party/curl/src by scripts/curl-source,
# Debian's security patches applied) built once per build folder with only what quaylock uses
# (HTTP and HTTPS, HTTP/2, HTTP(S) proxies with CONNECT, IPv6, names resolved by c-ares), then
# linked statically with Debian's libssl.a, libcrypto.a (in the static programs, an OpenSSL
# built here from Debian's source: cmake/openssl.cmake), libnghttp2.a and libcares.a. A run
# then loads nothing but the C library, and the static program (cmake/static.cmake) not even
# that. c-ares reads /etc/hosts and /etc/resolv.conf itself, so resolving a name never goes
# through glibc's NSS, whose modules a static program cannot load. Gzip answers are decoded by the transport itself (zlib), so
# libcurl is built without zlib.
#
# -DQL_SYSTEM_CURL=ON links the system's shared libcurl instead, for distributions whose
# policy forbids embedded copies.

option(QL_SYSTEM_CURL "Link the system's shared libcurl instead of building it in" OFF)

find_package(Threads REQUIRED)
add_library(ql_curl INTERFACE)

if(QL_SYSTEM_CURL)
  find_package(CURL REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(OpenSSL REQUIRED)  # the transport's TLS set-up, when that libcurl uses OpenSSL
  target_link_libraries(ql_curl INTERFACE CURL::libcurl ZLIB::ZLIB OpenSSL::SSL)
  return()
endif()

set(QL_CURL_SOURCE_DIR "${PROJECT_SOURCE_DIR}/third_party/curl/src" CACHE PATH
    "Unpacked curl source (scripts/curl-source puts Debian's there)")
if(NOT EXISTS "${QL_CURL_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "No curl source in ${QL_CURL_SOURCE_DIR}: run scripts/deps, which "
                      "fetches Debian's (or configure with -DQL_SYSTEM_CURL=ON)")
endif()

# Static archives from Debian's -dev packages (libssl-dev, libnghttp2-dev, zlib1g-dev,
# libc-ares-dev).
foreach(_ql_lib ssl crypto nghttp2 z cares)
  find_library(QL_STATIC_${_ql_lib} NAMES lib${_ql_lib}.a REQUIRED)
endforeach()
find_path(QL_NGHTTP2_INCLUDE nghttp2/nghttp2.h REQUIRED)
find_path(QL_CARES_INCLUDE ares.h REQUIRED)
# The static programs are built with an OpenSSL of their own, from Debian's source with only
# what the client uses (cmake/openssl.cmake); the other builds link Debian's archives. libcurl
# is given its files by name, so a build folder that switches keeps no other's from its cache.
if(QL_STATIC)
  include(${CMAKE_CURRENT_LIST_DIR}/openssl.cmake)
else()
  find_path(QL_OPENSSL_INCLUDE openssl/ssl.h REQUIRED)
  set(QL_OPENSSL_SSL "${QL_STATIC_ssl}")
  set(QL_OPENSSL_CRYPTO "${QL_STATIC_crypto}")
endif()

# Hardened as Debian builds its own packages; position independent for the program's ASLR;
# one section per function so the program's link keeps only what it calls; no build path in
# the objects (cmake/reproducible.cmake).
set(_ql_curl_cflags
    "-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security -fPIC -ffunction-sections -fdata-sections")
set(_ql_curl_build "${CMAKE_BINARY_DIR}/curl-build")
ql_prefix_map_flags(_ql_curl_maps ${_ql_curl_build})
string(APPEND _ql_curl_cflags " ${_ql_curl_maps}")
set(_ql_curl_lib "${_ql_curl_build}/lib/libcurl.a")

include(${CMAKE_CURRENT_LIST_DIR}/curl-features.cmake)
include(ExternalProject)
set(_ql_curl_cross "")
if(CMAKE_CROSSCOMPILING)
  # Built with the same cross compiler and libraries as the program (linux-arm64).
  set(_ql_curl_cross -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
endif()
ExternalProject_Add(ql_curl_build
  SOURCE_DIR "${QL_CURL_SOURCE_DIR}"
  BINARY_DIR "${_ql_curl_build}"
  BUILD_BYPRODUCTS "${_ql_curl_lib}"
  # The program links the archive where it was built, with the source's headers.
  INSTALL_COMMAND ""
  CMAKE_ARGS
    ${_ql_curl_cross}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG
    "-DCMAKE_C_FLAGS=${_ql_curl_cflags}"
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    ${QL_EXTERNAL_LAUNCHER_ARGS}
    -DBUILD_SHARED_LIBS=OFF
    ${QL_CURL_FEATURES}
    -DENABLE_THREADED_RESOLVER=OFF
    -DENABLE_ARES=ON
    -DCARES_LIBRARY=${QL_STATIC_cares}
    -DCARES_INCLUDE_DIR=${QL_CARES_INCLUDE}
    -DCURL_USE_OPENSSL=ON
    -DOPENSSL_USE_STATIC_LIBS=ON
    -DOPENSSL_INCLUDE_DIR=${QL_OPENSSL_INCLUDE}
    -DOPENSSL_SSL_LIBRARY=${QL_OPENSSL_SSL}
    -DOPENSSL_CRYPTO_LIBRARY=${QL_OPENSSL_CRYPTO}
    -DUSE_NGHTTP2=ON
    -DNGHTTP2_LIBRARY=${QL_STATIC_nghttp2}
    -DNGHTTP2_INCLUDE_DIR=${QL_NGHTTP2_INCLUDE}
)

add_dependencies(ql_curl ql_curl_build)
target_include_directories(ql_curl INTERFACE "${QL_CURL_SOURCE_DIR}/include")
# Before the system's folders, where Debian's OpenSSL headers are.
target_include_directories(ql_curl BEFORE INTERFACE "${QL_OPENSSL_INCLUDE}")
target_compile_definitions(ql_curl INTERFACE CURL_STATICLIB)
target_link_libraries(ql_curl INTERFACE
  "${_ql_curl_lib}" "${QL_STATIC_nghttp2}" "${QL_OPENSSL_SSL}" "${QL_OPENSSL_CRYPTO}"
  "${QL_STATIC_cares}" "${QL_STATIC_z}" Threads::Threads ${CMAKE_DL_LIBS})
