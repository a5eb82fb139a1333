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

# The host on every screen it must fit: the program runs once in the default X server (by the
# rule for walkthrough programs) and once more in a private X server of each size and Qt scale.
if(TARGET walkthrough_test_screens)
  add_dependencies(walkthrough_test_screens suite-host suite-demodb)
  foreach(screen 1024x600:1 1024x600:1.25 1024x600:2 1366x768:1 1366x768:1.25 1366x768:2
                 1920x1080:1 1920x1080:1.25 1920x1080:2 3840x2160:2)
    string(REPLACE ":" ";" parts ${screen})
    list(GET parts 0 size)
    list(GET parts 1 scale)
    string(REPLACE "." "_" tag "${size}_${scale}")
    add_test(NAME walkthrough_test_screens_${tag}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/run-in-xvfb $<TARGET_FILE:walkthrough_test_screens>)
    set_tests_properties(walkthrough_test_screens_${tag} PROPERTIES
      ENVIRONMENT "SUITE_ANSI_CODEPAGE=936;SUITE_XVFB_SCREEN=${size}x24;QT_SCALE_FACTOR=${scale}"
      SKIP_RETURN_CODE 77 TIMEOUT 600)
  endforeach()
endif()
