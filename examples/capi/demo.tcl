# demo.tcl --
#
#	Uses the Vecstat example extension from Tcl. Run it with the folder
#	that holds libvecstat.so (default: this script's folder):
#	    TCLLIBPATH=<tensor build> tclsh demo.tcl ?folder?

package require Tensor
set dir [expr {$argc ? [lindex $argv 0] : [file dirname [info script]]}]
load [file join $dir libvecstat[info sharedlibextension]] Vecstat

# A tensor made in C is an ordinary tensor command.
vecstat::ramp r 5
puts "ramp:    [r] ([r type], [r dimensions])"

# Tensor_GetDoubleArray reads a double tensor in place, converts a tensor
# of another type, and parses a list of numbers.
puts "mean:    [vecstat::mean r]"
tensor::create b -type byte -initial {10 20 30}
puts "bytes:   [vecstat::mean b]"
puts "list:    [vecstat::mean {1 2 3 4}]"
tensor::create m -type int -initial {{1 2} {3 4}}
catch {vecstat::mean m} msg
puts "matrix:  $msg"

# Walking any order and type through the element accessors.
puts "total:   [vecstat::total m]"

# A function added with Tensor_AddApplyFunc, next to the built-in ones.
r apply square
puts "square:  [r]"
m section {0 *} apply square
puts "section: [m]"

# The C-made tensor is released like any other.
rename r {}
puts "exists:  [tensor::exists r]"
