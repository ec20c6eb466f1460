# --operator-from through the real program, from peers inside and outside its networks (a
# network namespace of the test's own; skipped, 77, where none can be made).
add_test(NAME sandbox.operator_from
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/operator/check_operator_from.sh $<TARGET_FILE:quaylock-sandbox>)
set_tests_properties(sandbox.operator_from PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 60)
