# common.tcl --
#
#	Sourced by every test file: loads tcltest and the package from the
#	build tree, and defines the helpers the files share.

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

# The usage text of a tensor command named name, as it reports it.
proc usage {name} {
    set text "Usage:\n"
    foreach piece {order type dimensions {flipindices <index_list>}
            {permuteindices <index_list>} {<cross_section> write <file>}
            {<cross_section> op operand}} {
        append text "\t$name $piece\n"
    }
    append text "The cross-section is optional. Legal valuse for \"op\"\n" \
        "are =, +=, -=, *=, /=, <, <=, >, >=, ==, and !=.\n" \
        "Legal forms for the operand are\n" \
        "\ttensor <tensor> cross_section\n" "\tarray <array>\n" \
        "\tscalar <value>\n" "\tfile <file_name>\n" \
        "\tcontraction <tensor> <index-pair>\n" \
        "\tmultensor <tensor> <tensor> <index-pair>\n" \
        "\touter <tensor> <tensor>\n"
}

# Writes bytes to a file as they are, and reads them back.
proc putBytes {name bytes} {
    set f [open $name wb]
    puts -nonewline $f $bytes
    close $f
}
proc getBytes {name} {
    set f [open $name rb]
    set bytes [read $f]
    close $f
    return $bytes
}

# Shape and values of a tensor in one list.
proc describe {name} {
    list [$name type] [$name dimensions] [$name]
}

# Channels left open since the test file began.
set startChannels [lsort [file channels]]
proc leakedChannels {} {
    set left {}
    foreach c [lsort [file channels]] {
        if {$c ni $::startChannels} {
            lappend left $c
        }
    }
    return $left
}

# The python3 that imports every module of the list, or {} when none does:
# Debian's /usr/bin/python3 first, as the one first on PATH may lack them.
proc findPython {modules} {
    set candidates [list /usr/bin/python3]
    set onPath [auto_execok python3]
    if {$onPath ne {}} {
        lappend candidates [lindex $onPath 0]
    }
    foreach exe $candidates {
        if {[file executable $exe] &&
                ![catch {exec $exe -c "import [join $modules ,]" 2>@1}]} {
            return $exe
        }
    }
    return {}
}

# Runs a script in the python found; its standard output, trimmed.
proc runPython {exe script args} {
    string trim [exec $exe -c $script {*}$args]
}

# Sets the time limit of interpreter c to a moment already past, with the
# bytecode engine's own look at the clock made rare, so that the first poll
# of the next long operation stops it: however fast the machine, the
# operation cannot finish inside the limit.
proc limitPassed {c} {
    interp limit $c time -granularity 1000000
    set at [clock milliseconds]
    interp limit $c time -seconds [expr {$at / 1000}] -milliseconds [expr {$at % 1000}]
    after 2
}
