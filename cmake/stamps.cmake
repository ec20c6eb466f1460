# Build stamps: release version, short commit and UTC build time, fixed at configure time.
# SOURCE_DATE_EPOCH, when set, fixes the build time for reproducible builds.
find_package(Git QUIET)
set(QL_COMMIT "unknown")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE _ql_commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _ql_git_rc ERROR_QUIET)
  if(_ql_git_rc EQUAL 0 AND _ql_commit)
    set(QL_COMMIT "${_ql_commit}")
  endif()
endif()
string(TIMESTAMP QL_BUILD_TIME "%Y-%m-%d_%H:%M:%S" UTC)   # honours SOURCE_DATE_EPOCH

string(TOLOWER "${CMAKE_SYSTEM_NAME}" QL_TARGET_OS)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _ql_cpu)
if(_ql_cpu MATCHES "^(x86_64|amd64)$")
  set(QL_TARGET_ARCH "amd64")
elseif(_ql_cpu MATCHES "^(aarch64|arm64)$")
  set(QL_TARGET_ARCH "arm64")
elseif(_ql_cpu MATCHES "^(i[3-6]86|x86)$")
  set(QL_TARGET_ARCH "386")
else()
  set(QL_TARGET_ARCH "${_ql_cpu}")
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QL_TOOLCHAIN_NAME "GCC")
  set(QL_TOOLCHAIN_VERSION "gcc ${CMAKE_CXX_COMPILER_VERSION}")
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(QL_TOOLCHAIN_NAME "Clang")
  set(QL_TOOLCHAIN_VERSION "clang ${CMAKE_CXX_COMPILER_VERSION}")
else()
  set(QL_TOOLCHAIN_NAME "${CMAKE_CXX_COMPILER_ID}")
  set(QL_TOOLCHAIN_VERSION "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/stamps.cpp.in ${PROJECT_BINARY_DIR}/generated/stamps.cpp @ONLY)
add_library(ql_stamps STATIC ${PROJECT_BINARY_DIR}/generated/stamps.cpp)
