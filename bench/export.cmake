# The module links libxlsxwriter; bench_export writes the same cells with it directly.
if(TARGET bench_export)
  target_compile_definitions(bench_export PRIVATE SUITE_HAVE_XLSXWRITER)
endif()
