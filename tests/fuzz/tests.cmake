# Fuzz targets (libFuzzer), built only with clang and -DSUITE_FUZZ=ON; tools/fuzz builds and
# runs them. Every layer a target reaches (the runtime, the toolbox, the export) is instrumented
# for coverage, AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz targets are meant
# to be built in such a tree. A new target is a fuzz_<name>.cpp beside this file (and a line of
# seeds in tools/fuzz).
option(SUITE_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(SUITE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SUITE_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  set(SUITE_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  foreach(layer runtime_strings runtime_os runtime_data runtime_vcl suiteconnection sysmonitor_common sysmonitor_export)
    target_compile_options(${layer} PRIVATE -fsanitize=fuzzer-no-link ${SUITE_FUZZ_SANITIZERS})
  endforeach()
  target_link_options(suiteruntime PRIVATE ${SUITE_FUZZ_SANITIZERS})
  file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.cpp)
  foreach(src ${FUZZ_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${SUITE_FUZZ_SANITIZERS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer ${SUITE_FUZZ_SANITIZERS})
    # A target of the runtime's internals links its object libraries, the others the module's
    # layers over the runtime library.
    file(READ ${src} text)
    if(text MATCHES "#include \"(common|export)/")
      suite_link_layer(${name} sysmonitor_export)
    else()
      suite_link_layer(${name} runtime_vcl)
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endforeach()
endif()
