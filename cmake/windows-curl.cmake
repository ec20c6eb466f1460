# libcurl for the Windows program, as the target `ql_curl` (cmake/curl.cmake is the Linux one).
#
# The same Debian curl source, built with Windows' own TLS (Schannel: the system's certificate
# store, nothing to ship; our patch in patches/curl/ makes its own certificate check match IP
# addresses) and HTTP/2 through nghttp2, itself built from Debian's nghttp2 source
# (scripts/curl-source nghttp2 unpacks it into third_party/nghttp2/src). zlib, for the
# client's own gzip decoding, is Debian's MinGW build (libz-mingw-w64-dev). Everything is
# linked statically: the program loads nothing but Windows' system DLLs.

set(QL_CURL_SOURCE_DIR "${PROJECT_SOURCE_DIR}/third_party/curl/src" CACHE PATH
    "Unpacked curl source (scripts/curl-source puts Debian's there)")
set(QL_NGHTTP2_SOURCE_DIR "${PROJECT_SOURCE_DIR}/third_party/nghttp2/src" CACHE PATH
    "Unpacked nghttp2 source (scripts/curl-source nghttp2 puts Debian's there)")
foreach(_ql_src QL_CURL_SOURCE_DIR QL_NGHTTP2_SOURCE_DIR)
  if(NOT EXISTS "${${_ql_src}}/CMakeLists.txt")
    message(FATAL_ERROR "No source in ${${_ql_src}}: run scripts/deps --windows, which fetches Debian's")
  endif()
endforeach()

find_library(QL_STATIC_z NAMES libz.a REQUIRED)
find_path(QL_ZLIB_INCLUDE zlib.h REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/curl-features.cmake)
include(ExternalProject)
set(_ql_cross_args
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    ${QL_EXTERNAL_LAUNCHER_ARGS}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG
    -DBUILD_SHARED_LIBS=OFF
    -DBUILD_TESTING=OFF)
# Both libraries' headers mark their functions for import from a DLL unless told otherwise.
set(_ql_static_flags "-DNGHTTP2_STATICLIB -DCURL_STATICLIB")
# HTTP/2 over TLS needs ALPN, which curl's Schannel code offers only when built by MSVC; MinGW's
# headers have the same API (Windows 8.1 and later; curl itself leaves it off under Wine).
set(_ql_alpn_flags "-DHAS_ALPN=1")
set(_ql_cflags "-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 -ffunction-sections -fdata-sections ${_ql_static_flags}")

set(_ql_nghttp2_prefix "${CMAKE_BINARY_DIR}/nghttp2")
set(_ql_nghttp2_lib "${_ql_nghttp2_prefix}/lib/libnghttp2.a")
set(_ql_nghttp2_build "${CMAKE_BINARY_DIR}/nghttp2-build")
# No build path in either library's objects (cmake/reproducible.cmake).
ql_prefix_map_flags(_ql_nghttp2_maps ${_ql_nghttp2_build})
ExternalProject_Add(ql_nghttp2_build
  SOURCE_DIR "${QL_NGHTTP2_SOURCE_DIR}"
  BINARY_DIR "${_ql_nghttp2_build}"
  INSTALL_DIR "${_ql_nghttp2_prefix}"
  BUILD_BYPRODUCTS "${_ql_nghttp2_lib}"
  CMAKE_ARGS ${_ql_cross_args}
    "-DCMAKE_C_FLAGS=${_ql_cflags} ${_ql_nghttp2_maps}"
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    -DENABLE_LIB_ONLY=ON
    -DENABLE_STATIC_LIB=ON
    -DENABLE_SHARED_LIB=OFF
    -DENABLE_DOC=OFF
    -DENABLE_FAILMALLOC=OFF
    -DWITH_LIBXML2=OFF
    -DWITH_JEMALLOC=OFF
    # Its configuration finds both clocks here (clock_gettime from winpthread), and then
    # leaves a fallback undefined; Windows' own monotonic clock is the one to use.
    -DHAVE_CLOCK_GETTIME=0
)

set(_ql_curl_build "${CMAKE_BINARY_DIR}/curl-build")
set(_ql_curl_lib "${_ql_curl_build}/lib/libcurl.a")
ql_prefix_map_flags(_ql_curl_maps ${_ql_curl_build})
ExternalProject_Add(ql_curl_build
  SOURCE_DIR "${QL_CURL_SOURCE_DIR}"
  BINARY_DIR "${_ql_curl_build}"
  BUILD_BYPRODUCTS "${_ql_curl_lib}"
  DEPENDS ql_nghttp2_build
  INSTALL_COMMAND ""
  # Its own build notices a changed source: a new Debian version, or our patches
  # (patches/curl/) applied to a fresh unpack.
  BUILD_ALWAYS TRUE
  # Schannel in place of OpenSSL.
  CMAKE_ARGS ${_ql_cross_args}
    "-DCMAKE_C_FLAGS=${_ql_cflags} ${_ql_alpn_flags} ${_ql_curl_maps}"
    ${QL_CURL_FEATURES}
    -DENABLE_THREADED_RESOLVER=ON
    -DENABLE_ARES=OFF
    -DCURL_USE_OPENSSL=OFF
    -DCURL_USE_SCHANNEL=ON
    # File names (SSL_CERT_FILE) are UTF-8 texts, opened through the wide API.
    -DENABLE_UNICODE=ON
    -DUSE_NGHTTP2=ON
    -DNGHTTP2_LIBRARY=${_ql_nghttp2_lib}
    -DNGHTTP2_INCLUDE_DIR=${_ql_nghttp2_prefix}/include
    -DUSE_WIN32_IDN=OFF
)

add_library(ql_curl INTERFACE)
add_dependencies(ql_curl ql_curl_build)
target_include_directories(ql_curl INTERFACE "${QL_CURL_SOURCE_DIR}/include" "${QL_ZLIB_INCLUDE}")
target_compile_definitions(ql_curl INTERFACE CURL_STATICLIB)
target_link_libraries(ql_curl INTERFACE
  "${_ql_curl_lib}" "${_ql_nghttp2_lib}" "${QL_STATIC_z}" ws2_32 crypt32 advapi32 bcrypt
  ssp)  # the stack protector's and _FORTIFY_SOURCE's checks
