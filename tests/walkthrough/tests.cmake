# The walkthrough starts the real host and makes a fresh demo database.
if(TARGET walkthrough_test_walkthrough)
  add_dependencies(walkthrough_test_walkthrough suite-host suite-demodb)
endif()
