# Cross-building the Windows program (the windows-release preset) with Debian's MinGW-w64 GCC,
# in its POSIX threads flavour (g++-mingw-w64-x86-64-posix): std::thread and friends work.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_ql_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_ql_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_ql_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_ql_mingw}-windres)

# Libraries and headers of the target only (libz-mingw-w64-dev installs there); build tools
# from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_ql_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs, and GoogleTest's discovery of their tests, run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-wine)
