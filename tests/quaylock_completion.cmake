# quaylock's completion scripts in real shells (bash, zsh, fish), with no configuration.
foreach(shell bash zsh fish)
  add_test(NAME completion.quaylock.${shell}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/completion/check.sh ${shell} $<TARGET_FILE:quaylock>
            ${PROJECT_SOURCE_DIR}/tests/completion/quaylock_cases.txt --api-key=k1234567 --api-url=http://127.0.0.1:9)
  set_tests_properties(completion.quaylock.${shell} PROPERTIES TIMEOUT 300 LABELS completion)
endforeach()
