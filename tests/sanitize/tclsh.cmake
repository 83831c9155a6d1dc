# Included by sanitize.cmake and tsan.cmake: tensor_tclsh, a tclsh linked
# with the build's sanitizer and the static Tcl library (TCL_STATIC_LIBRARY),
# whose allocator goes to malloc (tclalloc.c) so that the sanitizer sees
# every block. Sets TENSOR_TEST_TCL_LIBS, what a test program links in
# place of Tcl; the targets named in the call are built before the tclsh.

macro(tensor_sanitized_tclsh)
  # What the static library needs beside it, as tclConfig.sh says (Tcl 9
  # adds libtommath).
  execute_process(COMMAND sh -c ". \"$0\" && echo \"$TCL_LIBS\"" ${TCL_CONFIG_SH}
    OUTPUT_VARIABLE tclStaticLibs OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(tclStaticLibs UNIX_COMMAND "${tclStaticLibs}")
  add_library(tensor_tclalloc OBJECT ${CMAKE_SOURCE_DIR}/tests/sanitize/tclalloc.c)
  target_include_directories(tensor_tclalloc PRIVATE ${TCL_INCLUDE_PATH})
  target_compile_options(tensor_tclalloc PRIVATE ${TENSOR_WARNINGS})
  set(TENSOR_TEST_TCL_LIBS $<TARGET_OBJECTS:tensor_tclalloc> ${TCL_STATIC_LIBRARY}
    "-Wl,--wrap=TclpAlloc,--wrap=TclpFree,--wrap=TclpRealloc,--wrap=TclThreadAllocObj,--wrap=TclThreadFreeObj"
    ${tclStaticLibs})
  add_executable(tensor_tclsh ${CMAKE_SOURCE_DIR}/tests/sanitize/tclsh.c)
  target_include_directories(tensor_tclsh PRIVATE ${TCL_INCLUDE_PATH})
  target_compile_options(tensor_tclsh PRIVATE ${TENSOR_WARNINGS} ${TENSOR_SAN_FLAGS})
  target_link_libraries(tensor_tclsh PRIVATE ${TENSOR_TEST_TCL_LIBS} ${TENSOR_SAN_FLAGS})
  add_dependencies(tensor_tclsh ${ARGN})
endmacro()
