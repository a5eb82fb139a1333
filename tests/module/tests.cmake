# Checks of the module library's boundary that need no test program.

# The host contract header compiles, with its layout assertions, for a 32-bit target as C
# and as C++.
add_test(NAME module_contract_m32
  COMMAND ${CMAKE_COMMAND}
    -DHEADER=${PROJECT_SOURCE_DIR}/include/suite/SuiteModule.h
    -DINCLUDE_DIR=${PROJECT_SOURCE_DIR}/include
    -DCC=${CMAKE_C_COMPILER} -DCXX=${CMAKE_CXX_COMPILER}
    -P ${CMAKE_CURRENT_LIST_DIR}/check_contract_m32.cmake
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(module_contract_m32 PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")

# The library exports the five host functions and nothing else.
find_program(SUITE_NM nm)
add_test(NAME module_exports
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:SysMonitor> -DNM=${SUITE_NM}
    -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
