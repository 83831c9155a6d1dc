# tensor_find_tcl(VERSION): the Tcl and Tk of one version from their
# tclConfig.sh and tkConfig.sh, for a version CMake's FindTCL does not know
# (it stops at 8.6) or where several are installed side by side. Sets what
# FindTCL and FindTclStub would: TCL_INCLUDE_PATH, TCL_LIBRARY,
# TCL_STUB_LIBRARY, TCL_TCLSH, TK_INCLUDE_PATH, TK_STUB_LIBRARY, and
# TCL_CONFIG_SH, and TCL_STATIC_LIBS, what Tcl's static library needs. Stops with a message naming the package to install when
# that version's files are not there.

set(TENSOR_TCLCONFIG_DIR ${CMAKE_CURRENT_LIST_DIR})

# The values of NAMES that the shell script FILE sets, as a list.
function(tensor_read_config file out)
  set(script ". \"$0\" >/dev/null 2>&1 || exit 1")
  foreach(name ${ARGN})
    string(APPEND script "; echo \"$${name}\"")
  endforeach()
  execute_process(COMMAND sh -c "${script}" ${file}
    OUTPUT_VARIABLE values RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file} could not be read")
  endif()
  string(REGEX REPLACE "\n$" "" values "${values}")
  string(REPLACE "\n" ";" values "${values}")
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

# The folder of the -I or -L option in a tclConfig.sh value of flags.
function(tensor_option_dir flags flag out)
  string(REGEX MATCH "${flag}[^ ]+" dir "${flags}")
  string(REGEX REPLACE "^${flag}" "" dir "${dir}")
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

macro(tensor_find_tcl version)
  # The folders a tclConfig.sh of that version lives in on Debian and in a
  # Tcl built from source, and the one its tclsh names.
  find_program(TCL_TCLSH NAMES tclsh${version})
  set(tclDirs /usr/lib/tcl${version} /usr/local/lib/tcl${version})
  if(CMAKE_LIBRARY_ARCHITECTURE)
    list(APPEND tclDirs /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/tcl${version})
  endif()
  if(TCL_TCLSH)
    execute_process(COMMAND ${TCL_TCLSH}
      OUTPUT_VARIABLE tclshLibDir OUTPUT_STRIP_TRAILING_WHITESPACE
      INPUT_FILE ${TENSOR_TCLCONFIG_DIR}/tcllibdir.tcl ERROR_QUIET)
    if(tclshLibDir)
      list(APPEND tclDirs ${tclshLibDir}/tcl${version} ${tclshLibDir})
    endif()
  endif()
  find_file(TCL_CONFIG_SH tclConfig.sh PATHS ${tclDirs} NO_DEFAULT_PATH)
  if(NOT TCL_CONFIG_SH)
    string(REPLACE ";" " " tclDirs "${tclDirs}")
    message(FATAL_ERROR "Tcl ${version} not found: no tclConfig.sh in ${tclDirs}. "
      "Install its development files, e.g. on Debian: apt-get install tcl${version}-dev")
  endif()
  tensor_read_config(${TCL_CONFIG_SH} tclValues TCL_VERSION TCL_INCLUDE_SPEC
    TCL_STUB_LIB_PATH TCL_LIB_SPEC TCL_LIB_FILE TCL_LIBS)
  list(GET tclValues 0 tclConfigVersion)
  if(NOT tclConfigVersion STREQUAL "${version}")
    message(FATAL_ERROR "${TCL_CONFIG_SH} is for Tcl ${tclConfigVersion}, not ${version}")
  endif()
  list(GET tclValues 1 tclFlags)
  tensor_option_dir("${tclFlags}" "-I" TCL_INCLUDE_PATH)
  list(GET tclValues 2 TCL_STUB_LIBRARY)
  list(GET tclValues 3 tclFlags)
  tensor_option_dir("${tclFlags}" "-L" tclLibDir)
  list(GET tclValues 4 tclLibFile)
  set(TCL_LIBRARY ${tclLibDir}/${tclLibFile})
  list(GET tclValues 5 TCL_STATIC_LIBS)
  separate_arguments(TCL_STATIC_LIBS UNIX_COMMAND "${TCL_STATIC_LIBS}")
  if(NOT TCL_TCLSH)
    message(FATAL_ERROR "tclsh${version} not found on PATH: install Tcl ${version} "
      "(on Debian: apt-get install tcl${version})")
  endif()

  string(REPLACE "tcl${version}" "tk${version}" tkDirs "${tclDirs}")
  get_filename_component(tclConfigDir ${TCL_CONFIG_SH} DIRECTORY)
  string(REPLACE "tcl${version}" "tk${version}" tkConfigDir "${tclConfigDir}")
  find_file(TK_CONFIG_SH tkConfig.sh PATHS ${tkConfigDir} ${tkDirs} NO_DEFAULT_PATH)
  if(NOT TK_CONFIG_SH)
    message(FATAL_ERROR "Tk ${version} not found: no tkConfig.sh beside ${TCL_CONFIG_SH}. "
      "Install its development files, e.g. on Debian: apt-get install tk${version}-dev")
  endif()
  tensor_read_config(${TK_CONFIG_SH} tkValues TK_INCLUDE_SPEC TK_STUB_LIB_PATH)
  list(GET tkValues 0 tkFlags)
  tensor_option_dir("${tkFlags}" "-I" TK_INCLUDE_PATH)
  list(GET tkValues 1 TK_STUB_LIBRARY)
endmacro()

# tensor_choose_tcl(): the Tcl of the cache variable TENSOR_TCL (make
# TCL=9.0) through tensor_find_tcl, or with TENSOR_TCL empty the machine's
# default Tcl through CMake's FindTCL and FindTclStub.
macro(tensor_choose_tcl)
  set(TENSOR_TCL "" CACHE STRING "Tcl version to build for (8.6, 9.0); empty for the default Tcl")
  if(TENSOR_TCL)
    tensor_find_tcl(${TENSOR_TCL})
  else()
    find_package(TCL QUIET)
    find_package(TclStub QUIET)
  endif()
endmacro()
