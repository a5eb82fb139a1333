# Checks of the runtime library's boundary that need no test program.

# The library exports its API and hides its internals.
find_program(SUITE_NM nm)
add_test(NAME runtime_exports
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:suiteruntime> -DNM=${SUITE_NM}
    -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
