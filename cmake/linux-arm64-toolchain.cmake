# Cross-building the Linux programs for 64-bit ARM (the linux-arm64 preset) with Debian's
# g++-aarch64-linux-gnu, against the arm64 libraries of Debian's multiarch archive in
# /usr/lib/aarch64-linux-gnu (scripts/deps --arm64 installs both).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_ql_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${_ql_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_ql_triplet}-g++)
# Libraries from the multiarch folders of this triplet, never the host's.
set(CMAKE_LIBRARY_ARCHITECTURE ${_ql_triplet})
# The cross wrapper of pkg-config reads only the arm64 .pc files (cpp-httplib, sqlite3).
set(PKG_CONFIG_EXECUTABLE ${_ql_triplet}-pkg-config)

# Programs built to run during the build (the manual pages' generator) and configure checks
# that run what they compile go through qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/arm64-qemu)
