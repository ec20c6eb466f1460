# The installation: `cmake --install` of this build into a prefix inside the build tree, its
# files, modes and manual pages checked, then the installed completion files used by real
# bash, zsh and fish, found where each shell looks for them.
set(QL_INSTALL_CHECK_PREFIX ${PROJECT_BINARY_DIR}/install-check)
add_test(NAME install.files
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/check_install.sh ${PROJECT_BINARY_DIR}
          ${QL_INSTALL_CHECK_PREFIX} ${PROJECT_SOURCE_DIR}/tests/install/expected_files.txt)
set_tests_properties(install.files PROPERTIES FIXTURES_SETUP installed LABELS install)
foreach(shell bash bash-plain zsh fish)
  add_test(NAME install.completion.${shell}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/completion/check.sh ${shell} ${QL_INSTALL_CHECK_PREFIX}/bin/quaylock
            ${PROJECT_SOURCE_DIR}/tests/completion/quaylock_cases.txt)
  set_tests_properties(install.completion.${shell} PROPERTIES
    ENVIRONMENT COMPLETION_INSTALL_PREFIX=${QL_INSTALL_CHECK_PREFIX}
    FIXTURES_REQUIRED installed TIMEOUT 300 LABELS "install;completion")
endforeach()
