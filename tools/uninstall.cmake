# cmake -DBUILD=<build folder> ?-DPREFIX=/usr/local? -P tools/uninstall.cmake
#
# Removes the package's files from PREFIX, below $DESTDIR when it is set as
# it was for the install, and says which it removed. The list of files
# comes from the build's own install rules, run into a scratch folder, so
# it holds for every install made from this build (any PREFIX, any DESTDIR),
# not only the last one. Package folders (those that hold a pkgIndex.tcl)
# left empty go too; shared folders such as include/ stay.
if(NOT BUILD OR NOT EXISTS "${BUILD}/cmake_install.cmake")
  message(FATAL_ERROR "no configured build folder \"${BUILD}\": build first (make)")
endif()
get_filename_component(BUILD "${BUILD}" ABSOLUTE)
if(NOT PREFIX)
  set(PREFIX /usr/local)
endif()

# The component's manifest, which the install test and doc.test read too,
# is put back as it was.
set(manifest "${BUILD}/install_manifest_Tensor.txt")
set(kept)
if(EXISTS "${manifest}")
  file(READ "${manifest}" kept)
endif()
set(scratch "${BUILD}/uninstall-scratch")
file(REMOVE_RECURSE "${scratch}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${scratch}"
    ${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${PREFIX} -DCMAKE_INSTALL_COMPONENT=Tensor
    -DCMAKE_INSTALL_DO_STRIP=0 -P "${BUILD}/cmake_install.cmake"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(REMOVE_RECURSE "${scratch}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not list the installed files (the install rules failed):\n${out}")
endif()
file(STRINGS "${manifest}" files)
if(kept STREQUAL "")
  file(REMOVE "${manifest}")
else()
  file(WRITE "${manifest}" "${kept}")
endif()

# Builds for Tcl 8 and Tcl 9 install their libraries side by side and share
# the other files: while another's library stays, only this one's goes.
set(others)
foreach(f ${files})
  get_filename_component(name "${f}" NAME)
  if(name STREQUAL "pkgIndex.tcl")
    get_filename_component(dir "$ENV{DESTDIR}${f}" DIRECTORY)
    file(GLOB libs "${dir}/lib*tensor*.so")
    foreach(lib ${libs})
      string(REPLACE "$ENV{DESTDIR}" "" plain "${lib}")
      list(FIND files "${plain}" listed)
      if(listed EQUAL -1)
        list(APPEND others "${lib}")
      endif()
    endforeach()
  endif()
endforeach()
set(removed 0)
set(folders)
foreach(f ${files})
  set(f "$ENV{DESTDIR}${f}")
  if(others AND NOT f MATCHES "/lib[a-z0-9]*tensor[0-9.]*\\.so$")
    continue()
  endif()
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    file(REMOVE "${f}")
    message(STATUS "Removed ${f}")
    math(EXPR removed "${removed} + 1")
  endif()
  get_filename_component(name "${f}" NAME)
  if(name STREQUAL "pkgIndex.tcl")
    get_filename_component(dir "${f}" DIRECTORY)
    list(APPEND folders "${dir}")
  endif()
endforeach()
foreach(dir ${folders})
  file(GLOB left LIST_DIRECTORIES true "${dir}/*")
  if(IS_DIRECTORY "${dir}" AND NOT left)
    file(REMOVE_RECURSE "${dir}")
    message(STATUS "Removed ${dir}/")
  endif()
endforeach()
if(removed EQUAL 0)
  message(STATUS "Nothing to remove: no file of the package in $ENV{DESTDIR}${PREFIX}")
endif()
