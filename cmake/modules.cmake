# How a part of the program is declared: its library, what it links, and its unit tests, in
# one place (ql_module). The list of declared modules is the global property QL_MODULES; code
# that needs every module (the release size flags, the fuzz build) loops over it rather than
# naming the modules again.

# Makes the folder DIR reachable as "<name>/..." for TARGET and whatever links it, and nothing
# else: <build>/include/<key> holds one link, <name> -> DIR, so an include that climbs into a
# folder the target does not link finds no file. A name may have folders of its own
# ("sandbox/world": the key is sandbox_world).
function(ql_expose target name dir)
  ql_include_dir(inc ${name})
  get_filename_component(parent ${inc}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${dir} ${inc}/${name} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${inc})
endfunction()

# The include folder of a declared module or of a part of the sandbox, for builds that compile
# their sources themselves (fuzzing).
function(ql_include_dir out name)
  string(REPLACE "/" "_" key ${name})
  set(${out} ${PROJECT_BINARY_DIR}/include/${key} PARENT_SCOPE)
endfunction()

# ql_unit_tests(<name> DIR <folder> LINK <target> [PREFIX <text>] [LABELS ...]
#               [LINUX_ONLY <file stem>...])
# One test program, <name>_tests, from the *_test.cpp files in DIR, registered with CTest under
# the label "unit" plus LABELS. The Windows build runs it under Wine, without the Linux test
# support and without the LINUX_ONLY files (which test Linux-only code or need loopback servers).
function(ql_unit_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIR;LINK;PREFIX" "LABELS;LINUX_ONLY")
  list(PREPEND arg_LABELS unit)
  if(NOT QL_TESTS)
    return()
  endif()
  file(GLOB tsrcs CONFIGURE_DEPENDS ${arg_DIR}/*_test.cpp)
  if(WIN32)
    foreach(t ${arg_LINUX_ONLY})
      list(FILTER tsrcs EXCLUDE REGEX "/${t}_test\\.cpp$")
    endforeach()
  endif()
  if(NOT tsrcs)
    return()
  endif()
  add_executable(${name}_tests ${tsrcs})
  if(WIN32)
    target_link_libraries(${name}_tests PRIVATE ${arg_LINK} gtest_main)
    target_compile_definitions(${name}_tests PRIVATE QL_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    target_link_options(${name}_tests PRIVATE -static)
    set(timeout 120)   # a Wine start is slow
  else()
    target_link_libraries(${name}_tests PRIVATE ${arg_LINK} ql_test_support GTest::gtest_main)
    set(timeout 60)
  endif()
  ql_discover_tests(${name}_tests ${timeout} PREFIX "${arg_PREFIX}" LABELS ${arg_LABELS})
endfunction()

# ql_discover_tests(<program> <timeout> [PREFIX <text>] LABELS <label>...)
# Registers the GoogleTest cases of a test program with CTest, each carrying the labels.
function(ql_discover_tests program timeout)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "PREFIX" "LABELS")
  gtest_discover_tests(${program} TEST_PREFIX "${arg_PREFIX}" DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${timeout} TEST_LIST ${program}_TESTS)
  # The cases are only known when CTest runs (discovery), and a list of labels does not survive
  # gtest_discover_tests' PROPERTIES: a file read by CTest after the discovery labels them.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_labels.cmake)
  file(WRITE ${labels_file} "if(${program}_TESTS)
  set_tests_properties(\${${program}_TESTS} PROPERTIES LABELS \"${arg_LABELS}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# ql_module(<name> [DEPS <module>...] [LINUX_ONLY_TESTS <file stem>...])
# The static library ql_<name> from src/<name>/*.cpp, linking ql_<dep> for each of DEPS (the
# other modules, or curl and stamps), and its unit tests from src/<name>/*_test.cpp. Tests of
# a module that links curl also carry the label "curl": the build linked with the system's
# libcurl runs them again.
function(ql_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPS;LINUX_ONLY_TESTS")
  set(dir ${PROJECT_SOURCE_DIR}/src/${name})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz|perftest)\\.cpp$")
  # src/platform/ holds one implementation per system, src/client/ one per TLS library
  # (Schannel on Windows, OpenSSL elsewhere); the build target's are compiled.
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "/platform/posix\\.cpp$|/client/tls_openssl\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "/platform/windows\\.cpp$|/client/tls_schannel\\.cpp$")
  endif()
  add_library(ql_${name} STATIC ${srcs})
  ql_expose(ql_${name} ${name} ${dir})
  list(TRANSFORM arg_DEPS PREPEND ql_ OUTPUT_VARIABLE deps)
  target_link_libraries(ql_${name} PUBLIC ${deps})
  set_property(GLOBAL APPEND PROPERTY QL_MODULES ${name})

  set(labels "")
  if(curl IN_LIST arg_DEPS)
    list(APPEND labels curl)
  endif()
  ql_unit_tests(${name} DIR ${dir} LINK ql_${name} LABELS ${labels} LINUX_ONLY ${arg_LINUX_ONLY_TESTS})
endfunction()
