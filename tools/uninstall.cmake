# cmake -DMANIFEST=<build>/install_manifest.txt -P tools/uninstall.cmake
#
# Removes the files that `cmake --install` listed in the manifest, below
# $DESTDIR when it is set as it was for the install (the manifest holds the
# paths without it), then the package folders (those that held a
# pkgIndex.tcl) left empty. Shared folders such as include/ stay.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} not found: nothing was installed from this build")
endif()
file(STRINGS "${MANIFEST}" files)
set(folders)
foreach(f ${files})
  set(f "$ENV{DESTDIR}${f}")
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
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
  endif()
endforeach()
