# Included by the top-level CMakeLists.txt when TENSOR_SANITIZE is on.
#
# The script tests need an interpreter that carries the sanitizer runtime.
# With the static Tcl library at hand they get tensor_tclsh: a tclsh linked
# with ASan and UBSan whose Tcl allocator goes to malloc (tclalloc.c), so
# that LeakSanitizer and ASan see every block of the package and of Tcl
# alike, with no suppressions. The C interface tests are linked the same
# way. Without the static library the system tclsh runs with the runtimes
# preloaded; Tcl's allocator then hides small blocks, so leaks are left to
# the C interface tests there.
#
# Sets TENSOR_TEST_TCLSH and TENSOR_TEST_TCL_LIBS for the tests;
# tensor_sanitize_tests(), called once they exist, gives them the sanitizer
# options and marks every sanitizer report a failure.

string(REGEX REPLACE "\\.so$" ".a" TCL_STATIC_LIBRARY "${TCL_LIBRARY}")
include(${CMAKE_CURRENT_LIST_DIR}/tclsh.cmake)
set(TENSOR_SAN_OPTIONS
  "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:strict_init_order=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")

if(EXISTS "${TCL_STATIC_LIBRARY}")
  tensor_sanitized_tclsh(tensor)
  set(TENSOR_TEST_TCLSH $<TARGET_FILE:tensor_tclsh>)
  set(TENSOR_TEST_ENV ${TENSOR_SAN_OPTIONS})
else()
  message(WARNING "static Tcl library not found: script tests run in the "
    "system tclsh with the sanitizer runtimes preloaded, without leak checks")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
    OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(TENSOR_TEST_ENV "LD_PRELOAD=${asan}:${ubsan}"
    "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:allocator_may_return_null=1"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endif()

# tests/all.tcl counts tcltest's totals; a report written at exit (a leak)
# comes after them, so the report text itself must fail the test.
function(tensor_sanitize_tests)
  set(tests ${TENSOR_TCLTESTS})
  if(TARGET capi_tests)
    list(APPEND tests capi)
  endif()
  foreach(t ${tests})
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT ${TENSOR_TEST_ENV})
  endforeach()
  # The C interface example and the install test take the environment
  # themselves.
  foreach(t capi_example install)
    if(TEST ${t})
      list(APPEND tests ${t})
    endif()
  endforeach()
  set_property(TEST ${tests} PROPERTY FAIL_REGULAR_EXPRESSION
    "ERROR: AddressSanitizer" "ERROR: LeakSanitizer" "runtime error:"
    "SUMMARY: [A-Za-z]+Sanitizer")
endfunction()
