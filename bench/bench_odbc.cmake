# bench_odbc starts its own PostgreSQL server with the test fixture.
if(TARGET bench_odbc)
  target_sources(bench_odbc PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/PgServer.cpp)
  target_include_directories(bench_odbc PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
if(TARGET bench_odbc)
  target_compile_definitions(bench_odbc PRIVATE SUITE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
