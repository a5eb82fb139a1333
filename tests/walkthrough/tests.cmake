# The walkthrough starts the real host and makes a fresh demo database.
if(TARGET walkthrough_test_walkthrough)
  add_dependencies(walkthrough_test_walkthrough suite-host suite-demodb)
endif()

# The site set-up drives the host of the package built from this tree (tools/package), so it
# does not run beside the package check or another user of the private PostgreSQL server (it
# stops and starts it), nor in the sanitizer build, whose binaries are no
# package's.
if(TARGET walkthrough_test_site_setup)
  add_dependencies(walkthrough_test_site_setup suite-host)
  set_tests_properties(walkthrough_test_site_setup PROPERTIES RESOURCE_LOCK "suite_package;pg_server" TIMEOUT 900)
  if(SUITE_SANITIZE)
    target_compile_definitions(walkthrough_test_site_setup PRIVATE SUITE_NO_PACKAGE=1)
  endif()
endif()
