# Shell completion: the scripts of our command-line framework, run in real shells against a
# small demo program. tests/completion/check.sh is reusable for any program on the framework.
add_executable(cli_demo ${PROJECT_SOURCE_DIR}/tests/cli_demo/main.cpp)
target_link_libraries(cli_demo PRIVATE ql_cli)

foreach(shell bash bash-plain zsh fish)
  add_test(NAME completion.demo.${shell}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/completion/check.sh ${shell} $<TARGET_FILE:cli_demo>
            ${PROJECT_SOURCE_DIR}/tests/completion/demo_cases.txt --token=secret)
  set_tests_properties(completion.demo.${shell} PROPERTIES TIMEOUT 600 LABELS completion)
endforeach()
