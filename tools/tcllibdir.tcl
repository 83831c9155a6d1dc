# Prints the folder of the running Tcl's library, where its tclConfig.sh
# is installed beside or below (read by tools/tclconfig.cmake).
puts [::tcl::pkgconfig get libdir,runtime]
