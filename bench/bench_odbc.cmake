# bench_odbc starts its own PostgreSQL server with the test fixture, and reads the same
# results through plain ODBC loops and libpq.
if(TARGET bench_odbc)
  target_sources(bench_odbc PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/PgServer.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/TcpProxy.cpp)
  target_link_libraries(bench_odbc PRIVATE Qt6::Network)
  target_include_directories(bench_odbc PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_odbc PRIVATE SUITE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  find_package(PostgreSQL)
  if(PostgreSQL_FOUND)
    target_link_libraries(bench_odbc PRIVATE PostgreSQL::PostgreSQL ODBC::ODBC)
  else()
    message(WARNING "libpq (libpq-dev) not found: bench_odbc cannot build")
  endif()
endif()
