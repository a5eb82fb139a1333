# The runtime library's dynamic symbol table holds its API and none of its internals: the
# classes the host and modules use are exported whole (their type information among them), the
# result store, statement runner, backends' helpers and the grid's models are not.
cmake_policy(VERSION 3.25)
if(NOT NM)
  message(FATAL_ERROR "nm not found")
endif()
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(symbols)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    list(APPEND symbols "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(required "suite_ustr_new" "suite_str_live_blocks" "typeinfo for EDatabaseError"
  "typeinfo for TDataSet" "vtable for TADOQuery" "typeinfo for SqliteBackend"
  "TDataSet::staticMetaObject" "CodePage::ansiCodePage()")
foreach(name IN LISTS required)
  if(NOT name IN_LIST symbols)
    message(FATAL_ERROR "${LIBRARY} does not export ${name}")
  endif()
endforeach()

# Internal names, as they start a symbol or follow "vtable for " and the like.
set(internal ResultStore ResultSink DataCursor StatementRunner SortFilter:: Tsql:: SqliteLocks::
  PodArray createBackend createOdbcBackend sqliteFieldType DataSetTableModel TcxGridHeader
  CharTable currentCell "TDataSet::Private")
list(JOIN internal "|" pattern)
set(leaks)
foreach(symbol IN LISTS symbols)
  if(symbol MATCHES "^(((typeinfo|typeinfo name|vtable|VTT|guard variable) for )|(non-virtual thunk to ))?(${pattern})")
    list(APPEND leaks "${symbol}")
  endif()
endforeach()
if(leaks)
  list(JOIN leaks "\n  " text)
  message(FATAL_ERROR "${LIBRARY} exports internal symbols:\n  ${text}")
endif()
list(LENGTH symbols count)
message("${count} exported symbols, no internal one")
