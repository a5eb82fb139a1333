# The end-to-end host tests start the suite-host executable.
if(TARGET suite-host AND TARGET host_test_host_screenshot)
  add_dependencies(host_test_host_screenshot suite-host)
endif()
if(TARGET suite-host AND TARGET host_test_host_access)
  add_dependencies(host_test_host_access suite-host)
endif()
