# What the shipped program carries inside it from other sources, found at configure time from
# the very files the link uses: each static archive's owner by dpkg -S, that package's Debian
# source and version by dpkg-query (so a cross build gets its architecture's packages), and
# for the sources built here (curl, nghttp2 on Windows) the version stamp scripts/curl-source
# wrote beside them. One line per Debian source, tab separated, sorted, in the list
# QL_EMBEDDED (ql_embedded_fields splits one) and the file ${PROJECT_BINARY_DIR}/embedded.txt:
#     <source> <version> <upstream version> <SPDX licence> <what of it>
# read by the manual page's generator, the SBOM (cmake/sbom.cmake) and the package's
# Static-Built-Using and Built-Using fields (QL_STATIC_BUILT_USING, QL_BUILT_USING).
#
# The C++ runtime (-static-libstdc++ -static-libgcc, or -static on Windows) and glibc's libm.a
# are named too: Debian's rule for Static-Built-Using is every source whose contents end up
# in the package, and a fix in one of them needs a rebuild as much as one in OpenSSL.
# Built-Using, which keeps a source in the archive for licence reasons, lists only those
# whose licence asks for the source of what is linked in: LGPL/GPL without the GCC runtime
# exception (glibc's libm).

set(QL_EMBEDDED_FILE ${PROJECT_BINARY_DIR}/embedded.txt)

# The licence of a Debian source as an SPDX expression.
function(_ql_source_license out source)
  if(source STREQUAL "curl")
    set(l "curl")
  elseif(source STREQUAL "openssl")
    set(l "Apache-2.0")
  elseif(source MATCHES "^(nghttp2)$")
    set(l "MIT")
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
  string(REGEX REPLACE "[.+~]dfsg.*$" "" v "${v}")
  set(${out} "${v}" PARENT_SCOPE)
endfunction()

set(QL_EMBEDDED "")   # the file's lines, without their ends
# _ql_embed(<source> <version> <binary version> <what>): the upstream version is the binary
# package's, which differs for a cross toolchain's (source gcc-12-cross 15, libstdc++ 12.2.0).
function(_ql_embed source version binary_version what)
  _ql_upstream_version(up "${binary_version}")
  _ql_source_license(license "${source}")
  set(QL_EMBEDDED "${QL_EMBEDDED};${source}\t${version}\t${up}\t${license}\t${what}" PARENT_SCOPE)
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

if(NOT QL_SYSTEM_CURL)
  if(WIN32)
    _ql_embed_stamp(curl ${PROJECT_SOURCE_DIR}/third_party/curl "libcurl, with patches/curl/ (Schannel TLS)")
    _ql_embed_stamp(nghttp2 ${PROJECT_SOURCE_DIR}/third_party/nghttp2 "libnghttp2, built here")
  else()
    _ql_embed_stamp(curl ${PROJECT_SOURCE_DIR}/third_party/curl "libcurl")
    _ql_embed_file(${QL_STATIC_ssl} "libssl, libcrypto")
    _ql_embed_file(${QL_STATIC_nghttp2} "libnghttp2")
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
if(WIN32)
  _ql_runtime_file(_ql_winpthread libwinpthread.a)
  _ql_embed_file(${_ql_winpthread} "libwinpthread")
elseif(CMAKE_BUILD_TYPE STREQUAL "Release" AND QL_STATIC_LIBM AND (QL_DPKG_QUERY OR NOT QL_SYSTEM_CURL))
  _ql_embed_file(${QL_STATIC_LIBM} "libm (fesetround, fegetround)")
endif()

list(FILTER QL_EMBEDDED EXCLUDE REGEX "^$")
list(SORT QL_EMBEDDED)
set(QL_STATIC_BUILT_USING "")
set(QL_BUILT_USING "")
foreach(_ql_e ${QL_EMBEDDED})
  ql_embedded_fields("${_ql_e}")
  list(APPEND QL_STATIC_BUILT_USING "${_ql_src} (= ${_ql_ver})")
  if(_ql_lic MATCHES "GPL" AND NOT _ql_lic MATCHES " WITH ")
    list(APPEND QL_BUILT_USING "${_ql_src} (= ${_ql_ver})")
  endif()
endforeach()
string(REPLACE ";" ", " QL_STATIC_BUILT_USING "${QL_STATIC_BUILT_USING}")
string(REPLACE ";" ", " QL_BUILT_USING "${QL_BUILT_USING}")
list(JOIN QL_EMBEDDED "\n" _ql_lines)
file(CONFIGURE OUTPUT ${QL_EMBEDDED_FILE} CONTENT "${_ql_lines}\n" @ONLY)
