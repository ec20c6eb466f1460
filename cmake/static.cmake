# QL_STATIC: the Linux release programs as static position-independent executables
# (static-pie): no interpreter, no needed library, so they start and run on any Linux of
# their architecture, with or without a C library (Debian 11, RHEL 8, Alpine, an empty
# container), and a short run does no dynamic linking at all. Address-space randomisation
# stays: the program relocates itself at start (rcrt1.o).
#
# A static glibc cannot use NSS without loading the system's modules, which breaks on another
# glibc: names are resolved by c-ares (cmake/curl.cmake), the sandbox's listen address must be
# numeric or localhost (sandbox/program/options.cpp), and the link fails on any of glibc's
# "Using 'X' in statically linked applications requires at runtime the shared libraries"
# warnings (--fatal-warnings), so no such call can come back unnoticed.
# src/platform/static/ holds the few C library functions the static programs replace.

set(_ql_static_default OFF)
if(NOT WIN32 AND NOT QL_SYSTEM_CURL AND NOT QL_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Release")
  set(_ql_static_default ON)
endif()
option(QL_STATIC "Link the programs as static-pie executables (default for Linux release builds)"
       ${_ql_static_default})
if(QL_STATIC AND (WIN32 OR QL_SYSTEM_CURL OR QL_SANITIZE))
  message(FATAL_ERROR "QL_STATIC is for Linux builds with the linked-in libcurl, without sanitizers")
endif()

# The release programs' own code hardened as Debian builds its packages (and as the libcurl,
# OpenSSL and the rest they link in are): the stack protector and _FORTIFY_SOURCE's checks,
# static or not, so that bench/compare's two builds differ only in how they are linked.
if(NOT WIN32 AND CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-fstack-protector-strong)
  add_compile_definitions(_FORTIFY_SOURCE=2)
endif()

if(QL_STATIC)
  # Objects, not an archive: they must be in the link whatever its order, since the
  # references they answer come from the archives at its end (libcrypto, libcares).
  file(GLOB _ql_static_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/static/*.cpp)
  add_library(ql_static_libc OBJECT ${_ql_static_srcs})
  # OpenSSL's headers: those of the OpenSSL the programs link (cmake/curl.cmake).
  target_include_directories(ql_static_libc BEFORE PRIVATE
                             $<TARGET_PROPERTY:ql_curl,INTERFACE_INCLUDE_DIRECTORIES>)
  # Full RELRO (the relocations are all done at start anyway), and glibc's warnings about
  # NSS and dlopen turned into errors.
  set(QL_STATIC_LINK_OPTIONS -static-pie -Wl,-z,relro,-z,now -Wl,--fatal-warnings)
  # The entry point populates the RELRO pages before the self-relocation writes them
  # (src/platform/static/entry.cpp), then goes on to the C library's _start.
  list(APPEND QL_STATIC_LINK_OPTIONS -Wl,-e,QlEntry)
  foreach(_ql_fn getaddrinfo freeaddrinfo getnameinfo gethostbyname getservbyname getservbyport_r
                 CONF_modules_load_file_ex dlopen __tunables_init)
    list(APPEND QL_STATIC_LINK_OPTIONS -Wl,--wrap=${_ql_fn})
  endforeach()
endif()

# ql_static_program(<target>): links <target> as a static-pie program, when QL_STATIC is on.
function(ql_static_program target)
  if(NOT QL_STATIC)
    return()
  endif()
  target_link_options(${target} PRIVATE ${QL_STATIC_LINK_OPTIONS})
  target_link_libraries(${target} PRIVATE ql_static_libc)
endfunction()
