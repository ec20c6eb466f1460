# The fault table of scripts/faults (a namespace per case, faults made by nftables, tc and
# dnsmasq): one CTest case per row, labelled `faults`. A case that cannot run here (not
# root, a missing tool or kernel feature) exits 77 and is counted as skipped.
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/faults ql_fault_rows REGEX "^[a-z0-9_]+ +\\| ")
# A new row is a new case: reading the table again is part of configuring.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/faults)
foreach(row ${ql_fault_rows})
  string(REGEX MATCH "^[a-z0-9_]+" name "${row}")
  add_test(NAME faults.${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/faults ${name})
  set_tests_properties(faults.${name} PROPERTIES
    LABELS faults
    SKIP_RETURN_CODE 77
    TIMEOUT 300
    ENVIRONMENT "QL_BINARY=$<TARGET_FILE:quaylock>;QL_SANDBOX_BINARY=$<TARGET_FILE:quaylock-sandbox>")
endforeach()
# The black hole waits out four 30-second limits: start it first so the rest run beside it.
if(TEST faults.blackhole)
  set_tests_properties(faults.blackhole PROPERTIES COST 1000)
endif()
