# The install test, run by CTest with BUILD, SOURCE, TCLSH, PKGDIR (the
# package folder, as configured), LIBNAME (the library's file name, which
# differs per Tcl) and GENERATOR set.
#
# Installs the build into a staging DESTDIR as a packager would, loads the
# package from there in a fresh interpreter, builds the C interface example
# against the staged header and library found through tensor.pc, runs it,
# then uninstalls and checks that no file is left.
set(prefix /usr/local)
set(stage ${BUILD}/install-test)
set(dest ${stage}/dest)
set(root ${dest}${prefix})
if(IS_ABSOLUTE "${PKGDIR}")
  set(pkgdir ${dest}${PKGDIR})
else()
  set(pkgdir ${root}/${PKGDIR})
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
foreach(f ${pkgdir}/${LIBNAME} ${pkgdir}/pkgIndex.tcl
    ${root}/include/tensor.h ${root}/share/man/mann/tensor.n
    ${root}/lib/pkgconfig/tensor.pc)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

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

# Only the staged tensor.pc is visible, its prefix taken from where it lies.
run("configuring the example" ${CMAKE_COMMAND} -E env
  PKG_CONFIG_LIBDIR=${root}/lib/pkgconfig PKG_CONFIG_PATH=
  ${CMAKE_COMMAND} -S ${SOURCE}/examples/capi -B ${stage}/vecstat -G ${GENERATOR}
  -DPKG_CONFIG_ARGN=--define-prefix)
if(NOT out MATCHES "Tensor 4.0 from pkg-config: ${root}/include")
  message(FATAL_ERROR "the example did not find the staged tensor.pc:\n${out}")
endif()
run("building the example" ${CMAKE_COMMAND} --build ${stage}/vecstat)
run("running the example" ${CMAKE_COMMAND} -E env TCLLIBPATH=${libpath}
  ${CMAKE_COMMAND} -DTCLSH=${TCLSH} -DLIBDIR=${stage}/vecstat
  -P ${SOURCE}/examples/capi/check.cmake)

run("uninstall" ${CMAKE_COMMAND} -E env DESTDIR=${dest}
  ${CMAKE_COMMAND} -DMANIFEST=${BUILD}/install_manifest_Tensor.txt
  -P ${SOURCE}/tools/uninstall.cmake)
file(GLOB_RECURSE left ${dest}/*)
if(left OR EXISTS ${pkgdir})
  message(FATAL_ERROR "left after uninstall: ${left} ${pkgdir}")
endif()
file(REMOVE_RECURSE ${stage} ${BUILD}/install_manifest_Tensor.txt)
