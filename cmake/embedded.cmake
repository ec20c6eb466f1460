# What the shipped program carries inside it from other sources, found at configure time from
# the very files the link uses: each static archive's owner by dpkg -S, that package's Debian
# source and version by dpkg-query (so a cross build gets its architecture's packages), and
# for the sources built here (curl, nghttp2 on Windows, OpenSSL for the static programs) the version stamp scripts/curl-source
# wrote beside them. One line per Debian source, tab separated, sorted:
#     <source> <version> <upstream version> <SPDX licence> <what of it>
# for each program in the list QL_EMBEDDED_<program> and the file
# QL_EMBEDDED_FILE_<program> = ${PROJECT_BINARY_DIR}/embedded-<program>.txt (quaylock, and
# quaylock-sandbox outside Windows), and for both together (what the one Debian package carries) in QL_EMBEDDED and
# ${PROJECT_BINARY_DIR}/embedded.txt; ql_embedded_fields splits a line. They are read by the
# manual pages' generator, the SBOMs (cmake/sbom.cmake) and the package's Static-Built-Using
# and Built-Using fields (QL_STATIC_BUILT_USING and QL_BUILT_USING, and per program
# QL_STATIC_BUILT_USING_<program> and QL_BUILT_USING_<program>).
#
# The C++ runtime (-static-libstdc++ -static-libgcc, -static-pie, or -static on Windows) and
# glibc (libc.a and libm.a in a static program, libm.a alone in the dynamic one) are named
# too: Debian's rule for Static-Built-Using is every source whose contents end up
# in the package, and a fix in one of them needs a rebuild as much as one in OpenSSL.
# Built-Using, which keeps a source in the archive for licence reasons, lists only those
# whose licence asks for the source of what is linked in: LGPL/GPL without the GCC runtime
# exception (glibc's libm).

set(QL_EMBEDDED_FILE ${PROJECT_BINARY_DIR}/embedded.txt)
set(QL_PROGRAMS quaylock)
if(NOT WIN32)
  list(APPEND QL_PROGRAMS quaylock-sandbox)
endif()

# The licence of a Debian source as an SPDX expression.
function(_ql_source_license out source)
  if(source STREQUAL "curl")
    set(l "curl")
  elseif(source STREQUAL "openssl")
    set(l "Apache-2.0")
  elseif(source MATCHES "^(nghttp2|c-ares|cpp-httplib|brotli)$")
    set(l "MIT")
  elseif(source STREQUAL "sqlite3")
    set(l "blessing")
  elseif(source MATCHES "^(zlib|libz-mingw-w64)$")
    set(l "Zlib")
  elseif(source MATCHES "^gcc-")
    set(l "GPL-3.0-or-later WITH GCC-exception-3.1")
  elseif(source MATCHES "^(glibc|cross-toolchain-base)$")
    set(l "LGPL-2.1-or-later")
  else()
    set(l "NOASSERTION")
  endif()
  set(${out} "${l}" PARENT_SCOPE)
endfunction()

# "1:1.2.13.dfsg-1+deb12u1" -> "1.2.13": no epoch, no Debian revision, no repacking suffix.
function(_ql_upstream_version out version)
  string(REGEX REPLACE "^[0-9]+:" "" v "${version}")
  string(REGEX REPLACE "-[^-]*$" "" v "${v}")
  string(REGEX REPLACE "[.+~](dfsg|ds).*$" "" v "${v}")
  set(${out} "${v}" PARENT_SCOPE)
endfunction()

# The lines, without their ends, are added to the list that _ql_embed_into names.
set(QL_EMBEDDED_quaylock "")
set(QL_EMBEDDED_quaylock-sandbox "")
set(_ql_embed_into QL_EMBEDDED_quaylock)
# _ql_embed(<source> <version> <binary version> <what>): the upstream version is the binary
# package's, which differs for a cross toolchain's (source gcc-12-cross 15, libstdc++ 12.2.0).
function(_ql_embed source version binary_version what)
  _ql_upstream_version(up "${binary_version}")
  _ql_source_license(license "${source}")
  set(${_ql_embed_into} "${${_ql_embed_into}};${source}\t${version}\t${up}\t${license}\t${what}" PARENT_SCOPE)
endfunction()

# ql_embedded_fields(<line>): a line's fields in _ql_src, _ql_ver, _ql_up, _ql_lic, _ql_what.
macro(ql_embedded_fields line)
  string(REPLACE "\t" ";" _ql_f "${line}")
  list(GET _ql_f 0 _ql_src)
  list(GET _ql_f 1 _ql_ver)
  list(GET _ql_f 2 _ql_up)
  list(GET _ql_f 3 _ql_lic)
  list(GET _ql_f 4 _ql_what)
endmacro()

# _ql_embed_file(<path> <what>): the Debian source of the package that holds <path>.
macro(_ql_embed_file path what)
  file(REAL_PATH "${path}" _ql_real)
  foreach(_ql_p "${path}" "${_ql_real}")
    execute_process(COMMAND dpkg-query -S "${_ql_p}" OUTPUT_VARIABLE _ql_owner RESULT_VARIABLE _ql_rc ERROR_QUIET)
    if(_ql_rc EQUAL 0)
      break()
    endif()
  endforeach()
  if(NOT _ql_rc EQUAL 0)
    message(FATAL_ERROR "No Debian package holds ${path}: cannot say what the program embeds")
  endif()
  string(REGEX REPLACE ": /.*" "" _ql_owner "${_ql_owner}")  # "libssl-dev:amd64: /usr/lib/..." -> "libssl-dev:amd64"
  string(REGEX REPLACE ",.*" "" _ql_owner "${_ql_owner}")     # a file that several packages share: the first
  execute_process(COMMAND dpkg-query -W -f "\${source:Package};\${source:Version};\${Version}" "${_ql_owner}"
    OUTPUT_VARIABLE _ql_sv RESULT_VARIABLE _ql_rc)
  if(NOT _ql_rc EQUAL 0 OR NOT _ql_sv MATCHES "^[^;]+;[^;]+;[^;]+$")
    message(FATAL_ERROR "dpkg-query cannot name the source of ${_ql_owner}")
  endif()
  list(GET _ql_sv 0 _ql_s)
  list(GET _ql_sv 1 _ql_v)
  list(GET _ql_sv 2 _ql_bv)
  _ql_embed(${_ql_s} ${_ql_v} ${_ql_bv} "${what}")
endmacro()

# _ql_embed_stamp(<source> <folder> <what>): a source built here, as scripts/curl-source stamped it.
macro(_ql_embed_stamp source folder what)
  file(STRINGS "${folder}/VERSION" _ql_v LIMIT_COUNT 1)
  _ql_embed(${source} ${_ql_v} ${_ql_v} "${what}")
endmacro()

function(_ql_runtime_file out name)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
    OUTPUT_VARIABLE f OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(f "${f}" ABSOLUTE)
  set(${out} "${f}" PARENT_SCOPE)
endfunction()

# quaylock
if(NOT QL_SYSTEM_CURL)
  if(WIN32)
    _ql_embed_stamp(curl ${PROJECT_SOURCE_DIR}/third_party/curl "libcurl, with patches/curl/ (Schannel TLS)")
    _ql_embed_stamp(nghttp2 ${PROJECT_SOURCE_DIR}/third_party/nghttp2 "libnghttp2, built here")
  else()
    _ql_embed_stamp(curl ${PROJECT_SOURCE_DIR}/third_party/curl "libcurl")
    if(QL_STATIC)
      _ql_embed_stamp(openssl ${PROJECT_SOURCE_DIR}/third_party/openssl "libssl, libcrypto (built here, only what the client uses)")
    else()
      _ql_embed_file(${QL_STATIC_ssl} "libssl, libcrypto")
    endif()
    _ql_embed_file(${QL_STATIC_nghttp2} "libnghttp2")
    _ql_embed_file(${QL_STATIC_cares} "libcares (names resolved without NSS)")
  endif()
  _ql_embed_file(${QL_STATIC_z} "libz")
endif()
# Only the linked-in libcurl needs Debian's sources: a build with the system's libcurl may be
# made on a system without dpkg, and then declares nothing (its libraries are the system's).
find_program(QL_DPKG_QUERY dpkg-query)
if(QL_SYSTEM_CURL AND NOT QL_DPKG_QUERY)
  message(STATUS "No dpkg-query: the C++ runtime linked in is declared nowhere")
elseif(WIN32 OR CMAKE_BUILD_TYPE STREQUAL "Release")
  _ql_runtime_file(_ql_libstdcxx libstdc++.a)
  _ql_embed_file(${_ql_libstdcxx} "libstdc++, libgcc (the C++ runtime)")
endif()
if(QL_STATIC)
  _ql_runtime_file(_ql_libc libc.a)
  _ql_embed_file(${_ql_libc} "libc, libm (the C library)")
endif()
if(WIN32)
  _ql_runtime_file(_ql_winpthread libwinpthread.a)
  _ql_embed_file(${_ql_winpthread} "libwinpthread")
elseif(NOT QL_STATIC AND CMAKE_BUILD_TYPE STREQUAL "Release" AND QL_STATIC_LIBM AND (QL_DPKG_QUERY OR NOT QL_SYSTEM_CURL))
  _ql_embed_file(${QL_STATIC_LIBM} "libm (fesetround, fegetround)")
endif()

# quaylock-sandbox: everything when it is static (sandbox/CMakeLists.txt), else nothing (it
# links the system's shared libraries, the C++ runtime among them).
set(_ql_embed_into QL_EMBEDDED_quaylock-sandbox)
if(QL_STATIC)
  _ql_embed_stamp(cpp-httplib ${PROJECT_SOURCE_DIR}/third_party/cpp-httplib "cpp-httplib")
  find_library(QL_STATIC_sqlite3 NAMES libsqlite3.a REQUIRED)
  find_library(QL_STATIC_brotlienc NAMES libbrotlienc.a REQUIRED)
  _ql_embed_file(${QL_STATIC_sqlite3} "SQLite")
  _ql_embed_stamp(openssl ${PROJECT_SOURCE_DIR}/third_party/openssl "libssl, libcrypto (built here, only what the client uses)")
  _ql_embed_file(${QL_STATIC_brotlienc} "libbrotlienc, libbrotlidec, libbrotlicommon")
  _ql_embed_file(${QL_STATIC_cares} "libcares (webhook hosts resolved without NSS)")
  _ql_embed_file(${QL_STATIC_z} "libz")
  _ql_embed_file(${_ql_libstdcxx} "libstdc++, libgcc (the C++ runtime)")
  _ql_embed_file(${_ql_libc} "libc, libm (the C library)")
endif()

# _ql_embedded_outputs(<list> <suffix> <file>): a list's lines sorted and written to <file>,
# its Static-Built-Using and Built-Using values in QL_STATIC_BUILT_USING<suffix> and
# QL_BUILT_USING<suffix>.
macro(_ql_embedded_outputs list suffix file)
  list(FILTER ${list} EXCLUDE REGEX "^$")
  list(REMOVE_DUPLICATES ${list})
  list(SORT ${list})
  set(QL_STATIC_BUILT_USING${suffix} "")
  set(QL_BUILT_USING${suffix} "")
  foreach(_ql_e ${${list}})
    ql_embedded_fields("${_ql_e}")
    list(APPEND QL_STATIC_BUILT_USING${suffix} "${_ql_src} (= ${_ql_ver})")
    if(_ql_lic MATCHES "GPL" AND NOT _ql_lic MATCHES " WITH ")
      list(APPEND QL_BUILT_USING${suffix} "${_ql_src} (= ${_ql_ver})")
    endif()
  endforeach()
  string(REPLACE ";" ", " QL_STATIC_BUILT_USING${suffix} "${QL_STATIC_BUILT_USING${suffix}}")
  string(REPLACE ";" ", " QL_BUILT_USING${suffix} "${QL_BUILT_USING${suffix}}")
  list(JOIN ${list} "\n" _ql_lines)
  file(CONFIGURE OUTPUT ${file} CONTENT "${_ql_lines}\n" @ONLY)
endmacro()
set(QL_EMBEDDED "")
foreach(_ql_prog ${QL_PROGRAMS})
  set(QL_EMBEDDED_FILE_${_ql_prog} ${PROJECT_BINARY_DIR}/embedded-${_ql_prog}.txt)
  _ql_embedded_outputs(QL_EMBEDDED_${_ql_prog} _${_ql_prog} ${QL_EMBEDDED_FILE_${_ql_prog}})
  list(APPEND QL_EMBEDDED ${QL_EMBEDDED_${_ql_prog}})
endforeach()
_ql_embedded_outputs(QL_EMBEDDED "" ${QL_EMBEDDED_FILE})
