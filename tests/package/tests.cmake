# The Debian package of this build tree (tools/package): its contents, lintian, the desktop
# entry, and the unpacked host with a module built against the unpacked header. Not in the
# sanitizer build, whose binaries are no package's.
if(NOT SUITE_SANITIZE)
  add_test(NAME package_deb
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_package.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 900 RESOURCE_LOCK suite_package)
endif()
