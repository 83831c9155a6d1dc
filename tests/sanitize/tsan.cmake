# Included by the top-level CMakeLists.txt when TENSOR_TSAN is on (make tsan,
# build-tsan).
#
# The thread tests run in tensor_tclsh: a tclsh linked with ThreadSanitizer
# and the static Tcl library, whose allocator goes to malloc (tclalloc.c) so
# that the sanitizer sees every block handed from one thread to another.
# Tcl itself is not instrumented: what the sanitizer checks is the package
# and the C test extension, against each other and against Tcl's locks,
# which it sees through the pthread calls. tsan.supp holds the few reports
# that lie wholly inside Tcl's library, each with its reason.

string(REGEX REPLACE "\\.so$" ".a" TCL_STATIC_LIBRARY "${TCL_LIBRARY}")
if(NOT EXISTS "${TCL_STATIC_LIBRARY}")
  message(FATAL_ERROR "the ThreadSanitizer build needs Tcl's static library "
    "(${TCL_STATIC_LIBRARY}, Debian package tcl-dev)")
endif()
add_library(tensor_tclalloc OBJECT ${CMAKE_SOURCE_DIR}/tests/sanitize/tclalloc.c)
target_include_directories(tensor_tclalloc PRIVATE ${TCL_INCLUDE_PATH})
target_compile_options(tensor_tclalloc PRIVATE ${TENSOR_WARNINGS})
set(TENSOR_TEST_TCL_LIBS $<TARGET_OBJECTS:tensor_tclalloc> ${TCL_STATIC_LIBRARY}
  "-Wl,--wrap=TclpAlloc,--wrap=TclpFree,--wrap=TclpRealloc,--wrap=TclThreadAllocObj,--wrap=TclThreadFreeObj"
  dl z pthread m)
add_executable(tensor_tclsh ${CMAKE_SOURCE_DIR}/tests/sanitize/tclsh.c)
target_include_directories(tensor_tclsh PRIVATE ${TCL_INCLUDE_PATH})
target_compile_options(tensor_tclsh PRIVATE ${TENSOR_WARNINGS} ${TENSOR_SAN_FLAGS})
target_link_libraries(tensor_tclsh PRIVATE ${TENSOR_TEST_TCL_LIBS} ${TENSOR_SAN_FLAGS})
add_dependencies(tensor_tclsh tensor tensor_applyext)

function(tensor_tsan_tests)
  add_test(NAME threads COMMAND $<TARGET_FILE:tensor_tclsh>
    ${CMAKE_SOURCE_DIR}/tests/threads.test)
  set_tests_properties(threads PROPERTIES
    ENVIRONMENT "TCLLIBPATH=${CMAKE_BINARY_DIR};TENSOR_BUILD_DIR=${CMAKE_BINARY_DIR};TENSOR_TSAN=1;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/sanitize/tsan.supp"
    TIMEOUT 900
    PASS_REGULAR_EXPRESSION "Failed\t0"
    FAIL_REGULAR_EXPRESSION "ThreadSanitizer;Skipped\t[1-9]")
endfunction()
