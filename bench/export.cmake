# bench_export compares with libxlsxwriter when its development package is installed.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND TARGET bench_export)
  pkg_check_modules(XLSXWRITER QUIET IMPORTED_TARGET xlsxwriter)
  if(XLSXWRITER_FOUND)
    target_link_libraries(bench_export PRIVATE PkgConfig::XLSXWRITER)
    target_compile_definitions(bench_export PRIVATE SUITE_HAVE_XLSXWRITER)
  endif()
endif()
