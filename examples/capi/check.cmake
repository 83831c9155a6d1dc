# Runs demo.tcl with the built extension and compares its output with
# demo.out. Called by the test suite with TCLSH and LIBDIR set.
get_filename_component(here ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
execute_process(COMMAND ${TCLSH} ${here}/demo.tcl ${LIBDIR}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${here}/demo.out expected)
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "demo.tcl exited with ${rc}\n${err}\n"
    "--- output:\n${out}--- expected:\n${expected}")
endif()
message(STATUS "capi example: output matches demo.out")
