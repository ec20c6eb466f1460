# The end-to-end tests of the Windows program (tests/windows/), built here on Linux and run
# by scripts/windows-test against quaylock.exe under Wine; not part of the Linux CTest suite.
file(GLOB ql_windows_e2e_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/windows/*_test.cpp)
if(ql_windows_e2e_srcs)
  add_executable(windows_e2e_tests EXCLUDE_FROM_ALL ${ql_windows_e2e_srcs})
  target_link_libraries(windows_e2e_tests PRIVATE ql_test_support GTest::gtest_main)
endif()
