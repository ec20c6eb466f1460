# The unit tests of the Windows build, run under Wine (the toolchain's emulator), with
# GoogleTest built from Debian's source package (googletest, in /usr/src/googletest).
#
# Left out: the tests that need the Linux test support (loopback servers, nginx, process
# runner) or test Linux-only code: the transport's (curl_transport, receiver), the search for
# Linux certificate files (trust_roots) and configuration loading in scratch folders (config).
# The end-to-end tests run the Windows program against those servers instead
# (scripts/windows-test).
set(QL_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest source (Debian's googletest package)")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

set(_ql_linux_only_tests curl_transport_test receiver_test trust_roots_test config_test)
foreach(mod base json cli config client commands)
  file(GLOB tsrcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${mod}/*_test.cpp)
  foreach(t ${_ql_linux_only_tests})
    list(FILTER tsrcs EXCLUDE REGEX "/${t}\\.cpp$")
  endforeach()
  if(tsrcs)
    add_executable(${mod}_tests ${tsrcs})
    target_link_libraries(${mod}_tests PRIVATE ql_${mod} gtest_main)
    target_compile_definitions(${mod}_tests PRIVATE QL_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    target_link_options(${mod}_tests PRIVATE -static)
    gtest_discover_tests(${mod}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  endif()
endforeach()
