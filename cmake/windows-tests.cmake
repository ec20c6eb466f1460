# GoogleTest for the Windows build's unit tests (declared with their modules, run under Wine,
# the toolchain's emulator), built from Debian's source package (googletest, in
# /usr/src/googletest).
set(QL_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest source (Debian's googletest package)")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
