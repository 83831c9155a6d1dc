# common.tcl --
#
#	Sourced by every test file: loads tcltest and the package from the
#	build tree.

package require tcltest 2
namespace import -force ::tcltest::*
package require Tensor 4.0

# What a test expects where Tcl 8.6 and Tcl 9 themselves differ (leading
# zeros, encodings, error codes): tcl8 under Tcl 8, tcl9 under Tcl 9.
proc tcl8or9 {tcl8 tcl9} {
    if {[package vsatisfies [info tclversion] 9-]} {
        return $tcl9
    }
    return $tcl8
}

# Deletes the named tensors (or any commands) that exist.
proc drop {args} {
    foreach name $args {
        if {[llength [info commands $name]]} {
            rename $name {}
        }
    }
}
