# Run by cpack after it has written the .debs (CPACK_POST_BUILD_SCRIPTS): adds to each the
# control fields CPack has no variable for, Static-Built-Using and Built-Using of its program
# (cmake/embedded.cmake), and puts its SBOM beside it as <package>.spdx.json. The package is unpacked and
# packed again by dpkg-deb with root as owner and, when SOURCE_DATE_EPOCH is set, its members
# dated then, so two builds still give the same bytes.
foreach(deb ${CPACK_PACKAGE_FILES})
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX MATCH "(^|\n)Package: ([^\n]+)" _ "${control}")
  set(package ${CMAKE_MATCH_2})
  set(fields "")
  if(CPACK_QL_BUILT_USING_${package})
    string(APPEND fields "Built-Using: ${CPACK_QL_BUILT_USING_${package}}\n")
  endif()
  if(CPACK_QL_STATIC_BUILT_USING_${package})
    string(APPEND fields "Static-Built-Using: ${CPACK_QL_STATIC_BUILT_USING_${package}}\n")
  endif()
  string(REPLACE "\nDescription:" "\n${fields}Description:" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  # The modes dpkg-deb packs, whatever the caller's umask.
  file(CHMOD ${tree} ${tree}/DEBIAN PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(CHMOD ${tree}/DEBIAN/control ${tree}/DEBIAN/md5sums PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND find ${tree} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} + COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE ${deb})
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
  # The package is still in cpack's work folder; it is copied to the output folder next.
  get_filename_component(name ${deb} NAME_WLE)
  file(MAKE_DIRECTORY ${CPACK_OUTPUT_FILE_PREFIX})
  file(COPY_FILE ${CPACK_QL_SBOMS}/${name}.deb.spdx.json ${CPACK_OUTPUT_FILE_PREFIX}/${name}.spdx.json)
endforeach()
