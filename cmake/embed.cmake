# Writes OUTPUT, a C++ file that holds the bytes of FILES (paths joined by |) for
# quaylock::sandbox::ConsoleFiles(). Run with cmake -P at build time.
string(REPLACE "|" ";" FILES "${FILES}")
set(_body "")
set(_table "")
set(_i 0)
foreach(_f ${FILES})
  file(READ "${_f}" _hex HEX)
  string(LENGTH "${_hex}" _len)
  math(EXPR _n "${_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  get_filename_component(_name "${_f}" NAME)
  string(APPEND _body "const unsigned char f${_i}[] = {${_bytes}0};\n")
  string(APPEND _table "      {\"${_name}\", {reinterpret_cast<const char*>(f${_i}), ${_n}}},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from sandbox/console by cmake/embed.cmake; do not edit.
#include \"sandbox/console/files.h\"

namespace quaylock::sandbox {
namespace {
${_body}}  // namespace

std::vector<ConsoleFile> ConsoleFiles() {
  return {
${_table}  };
}

}  // namespace quaylock::sandbox
")
# Unchanged contents keep the old file, so nothing rebuilds needlessly.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
