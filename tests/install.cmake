# The install test, run by CTest with BUILD, SOURCE, TCLSH, PKGDIR (the
# package folder, as configured), LIBNAME (the library's file name, which
# differs per Tcl), BUILD_TYPE, READELF and GENERATOR set.
#
# Installs the build into a staging DESTDIR as a packager would, loads the
# package from there in a fresh interpreter, builds the C interface example
# against the staged header and library found through tensor.pc, runs it.
# A second install into another staging folder and prefix stays whole when
# the first is uninstalled, which must leave no file behind.
set(prefix /usr)
set(stage ${BUILD}/install-test)
set(dest ${stage}/dest)
set(root ${dest}${prefix})
set(prefix2 /opt/tensor)
set(dest2 ${stage}/dest2)
if(IS_ABSOLUTE "${PKGDIR}")
  set(pkgdir ${dest}${PKGDIR})
  set(pkgdir2 ${dest2}${PKGDIR})
else()
  set(pkgdir ${root}/${PKGDIR})
  set(pkgdir2 ${dest2}${prefix2}/${PKGDIR})
endif()
get_filename_component(libpath ${pkgdir} DIRECTORY)
file(REMOVE_RECURSE ${stage})

# Runs a command; its output becomes ${out} and a failure fails the test.
macro(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endmacro()

# The component alone, so that install_manifest.txt of a real install from
# this build stays as it was.
run("install" ${CMAKE_COMMAND} -E env DESTDIR=${dest}
  ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component Tensor)
run("second install" ${CMAKE_COMMAND} -E env DESTDIR=${dest2}
  ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix2} --component Tensor)
foreach(f ${pkgdir}/${LIBNAME} ${pkgdir}/pkgIndex.tcl
    ${root}/include/tensor.h ${root}/share/man/mann/tensor.n
    ${root}/lib/pkgconfig/tensor.pc)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The files of each install below its DESTDIR, written with the first's
# prefix.
macro(stagedFiles var dir)
  file(GLOB_RECURSE ${var} RELATIVE ${dir} ${dir}/*)
  list(TRANSFORM ${var} PREPEND /)
  list(TRANSFORM ${var} REPLACE "^${prefix2}/" "${prefix}/")
endmacro()
stagedFiles(installed ${dest})
stagedFiles(installed2 ${dest2})
list(LENGTH installed count)
if(NOT installed2 STREQUAL installed)
  message(FATAL_ERROR "the two installs differ: ${installed} and ${installed2}")
endif()

# The library goes in without its symbol table, except from a build made
# for a debugger, which goes in as built.
run("reading the library's sections" ${READELF} -S -W ${pkgdir}/${LIBNAME})
if(BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
  file(SHA256 ${pkgdir}/${LIBNAME} staged)
  file(SHA256 ${BUILD}/${LIBNAME} built)
  if(NOT staged STREQUAL built)
    message(FATAL_ERROR "a ${BUILD_TYPE} library was not installed as built")
  endif()
elseif(out MATCHES "[.](symtab|debug_info) ")
  message(FATAL_ERROR "the ${BUILD_TYPE} library was installed unstripped:\n${out}")
endif()

# package require through the auto_path that TCLLIBPATH extends, as
# /usr/local/lib/tcltk is on Debian's.
file(WRITE ${stage}/load.tcl [=[
puts [package require Tensor]
foreach item [info loaded] {
    lassign $item file name
    if {$name eq "Tensor"} {puts $file}
}
tensor::create t -type int -initial {{1 2} {3 4}}
puts [t section {* 1}]
]=])
run("package require Tensor" ${CMAKE_COMMAND} -E env TCLLIBPATH=${libpath}
  ${TCLSH} ${stage}/load.tcl)
if(NOT out STREQUAL "4.0\n${pkgdir}/${LIBNAME}\n2 4\n")
  message(FATAL_ERROR "the staged package did not load as expected:\n${out}")
endif()

# Only the staged tensor.pc is visible. Its flags name the staged tree,
# though it was written for PREFIX, not for the staging folder.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(pcEnv ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${root}/lib/pkgconfig PKG_CONFIG_PATH=)
run("pkg-config" ${pcEnv} ${PKG_CONFIG} --cflags --libs tensor)
if(NOT out MATCHES "-I([^ ]*) .*-L([^ ]*) -l(tcl9)?tensor4.0")
  message(FATAL_ERROR "pkg-config gives no include and library folder: ${out}")
endif()
get_filename_component(includeDir "${CMAKE_MATCH_1}" REALPATH)
get_filename_component(libDir "${CMAKE_MATCH_2}" REALPATH)
get_filename_component(wantInclude "${root}/include" REALPATH)
get_filename_component(wantLib "${pkgdir}" REALPATH)
if(NOT includeDir STREQUAL wantInclude OR NOT libDir STREQUAL wantLib)
  message(FATAL_ERROR "pkg-config names other folders than the staged ones: ${out}")
endif()
run("configuring the example" ${pcEnv}
  ${CMAKE_COMMAND} -S ${SOURCE}/examples/capi -B ${stage}/vecstat -G ${GENERATOR})
if(NOT out MATCHES "Tensor 4.0 from pkg-config: ")
  message(FATAL_ERROR "the example did not find the staged tensor.pc:\n${out}")
endif()
run("building the example" ${CMAKE_COMMAND} --build ${stage}/vecstat)
run("running the example" ${CMAKE_COMMAND} -E env TCLLIBPATH=${libpath}
  ${CMAKE_COMMAND} -DTCLSH=${TCLSH} -DLIBDIR=${stage}/vecstat
  -P ${SOURCE}/examples/capi/check.cmake)

# Uninstalling the first leaves nothing of it, says what it removed, and
# leaves the second whole; a second uninstall finds nothing and says so.
run("uninstall" ${CMAKE_COMMAND} -E env DESTDIR=${dest}
  ${CMAKE_COMMAND} -DBUILD=${BUILD} -DPREFIX=${prefix} -P ${SOURCE}/tools/uninstall.cmake)
string(REGEX MATCHALL "Removed [^\n]*[^/]\n" said "${out}")
list(LENGTH said saidCount)
if(NOT saidCount EQUAL count OR NOT out MATCHES "Removed ${root}/include/tensor.h\n")
  message(FATAL_ERROR "uninstall did not name the ${count} files it removed:\n${out}")
endif()
file(GLOB_RECURSE left ${dest}/*)
if(left OR EXISTS ${pkgdir})
  message(FATAL_ERROR "left after uninstall: ${left} ${pkgdir}")
endif()
stagedFiles(still2 ${dest2})
if(NOT still2 STREQUAL installed2)
  message(FATAL_ERROR "uninstalling one install touched another: ${still2}")
endif()
run("uninstall again" ${CMAKE_COMMAND} -E env DESTDIR=${dest}
  ${CMAKE_COMMAND} -DBUILD=${BUILD} -DPREFIX=${prefix} -P ${SOURCE}/tools/uninstall.cmake)
if(NOT out MATCHES "Nothing to remove" OR out MATCHES "Removed")
  message(FATAL_ERROR "a second uninstall did not say it found nothing:\n${out}")
endif()
file(REMOVE_RECURSE ${stage} ${BUILD}/install_manifest_Tensor.txt)
