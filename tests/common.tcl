# common.tcl --
#
#	Sourced by every test file: loads tcltest and the package from the
#	build tree.

package require tcltest 2
namespace import -force ::tcltest::*
package require Tensor 4.0

# Deletes the named tensors (or any commands) that exist.
proc drop {args} {
    foreach name $args {
        if {[llength [info commands $name]]} {
            rename $name {}
        }
    }
}
