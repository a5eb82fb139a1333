# Compiles the contract header for a 32-bit target (its static assertions check the record
# layout: 112 bytes and the listed offsets).
set(probe ${CMAKE_CURRENT_BINARY_DIR}/m32_probe.c)
file(WRITE ${probe} "#include <stdint.h>\nint probe;\n")
execute_process(COMMAND ${CC} -m32 -c ${probe} -o ${probe}.o
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message("SKIPPED: the compiler cannot build for -m32 (no 32-bit multilib)")
  return()
endif()

foreach(mode "C;${CC};-x;c;-std=c11" "C++;${CXX};-x;c++;-std=c++20")
  list(POP_FRONT mode label compiler)
  execute_process(
    COMMAND ${compiler} -m32 ${mode} -fsyntax-only -Wall -Wextra -Werror
            -I${INCLUDE_DIR} -include ${HEADER} /dev/null
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${label} -m32 build of ${HEADER} failed:\n${out}${err}")
  endif()
  message("${label} -m32: ok")
endforeach()
