# The end-to-end host tests start the suite-host executable.
if(TARGET suite-host AND TARGET host_test_host_screenshot)
  add_dependencies(host_test_host_screenshot suite-host)
endif()
if(TARGET suite-host AND TARGET host_test_host_access)
  add_dependencies(host_test_host_access suite-host)
endif()

# The host holds nothing of the module's layers (the build already refuses to link them).
find_program(SUITE_NM nm)
set(module_objects)
foreach(layer ${SUITE_MODULE_LAYERS})
  list(APPEND module_objects $<TARGET_OBJECTS:${layer}>)
endforeach()
add_test(NAME host_no_module_symbols
  COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:suite-host> -DNM=${SUITE_NM}
    "-DOBJECTS=$<JOIN:${module_objects},|>"
    -P ${CMAKE_CURRENT_LIST_DIR}/check_host_symbols.cmake)
