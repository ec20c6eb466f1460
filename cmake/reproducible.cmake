# Two builds of one commit give the same bytes, whatever their folders and whether they go
# through ccache (the time is the last commit's: cmake/stamps.cmake).
#
# Paths that a compiler writes into its output (__FILE__ in OpenSSL's error macros inside
# libcurl, debug information) name files relative to the source folder ("./src/...") or to
# the build folder the compiler runs in. ccache hands the compiler paths under the source
# folder rewritten relative to the folder it runs in ("../../src/...", cmake/ccache.cmake), a
# build without it absolute ones: the maps give both the same name. ccache leaves the maps'
# values out of its hash, so builds in different folders still share objects (and a change
# to the maps needs one build with CCACHE_RECACHE=1 to replace the objects cached before).

# ql_prefix_map_flags(<out> <folder>): the maps, as one string of flags, for compilers that run
# in <folder>. Of maps that match, GCC takes the last.
function(ql_prefix_map_flags out cwd)
  set(flags "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
  file(RELATIVE_PATH rel ${cwd} ${PROJECT_SOURCE_DIR})
  string(REGEX REPLACE "/$" "" rel "${rel}")   # "../.." rather than "../../"
  if(rel)
    string(APPEND flags " -ffile-prefix-map=${rel}=.")
  endif()
  string(APPEND flags " -ffile-prefix-map=${cwd}/=")
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# Our own code compiles in the top build folder (Ninja runs every command there).
ql_prefix_map_flags(_ql_maps ${PROJECT_BINARY_DIR})
separate_arguments(_ql_maps UNIX_COMMAND "${_ql_maps}")
add_compile_options(${_ql_maps})
# Nor does our code stamp the time of its compilation: the build's time is stamps::BuildTime.
add_compile_options(-Wdate-time)

if(WIN32)
  # The PE header's time stamp would be the link's time.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
