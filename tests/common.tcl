# common.tcl --
#
#	Sourced by every test file: loads tcltest and the package from the
#	build tree, and defines the helpers the files share.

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

# The usage text of a tensor command named name.
# With suggest, the line that follows for an unknown word close to it.
proc usage {name {unknown {}} {suggest {}}} {
    set text "Usage:\n"
    foreach form {order type is_empty dimensions {flipindices <indices>}
            {permuteindices <permutation>} {reshape <sizes>} {swap <dim> <slices>}
            {permute <dim> <slices>} {delete <dim> <slices>}
            {insert <count> <dim> before|after <pos>} {?section <cs>?}
            {?section <cs>? write <file> ?<format>?}
            {?section <cs>? writechannel <channel> ?<format>?}
            {?section <cs>? minmax ?-indices?} {?section <cs>? saturate <low> <high>}
            {?section <cs>? substitute <table>} {?section <cs>? sequence}
            {?section <cs>? put into <array> ?if <cmpop> <number>? ?-offset <offsets>?}
            {?section <cs>? apply <function>}
            {?section <cs>? listindices ?<components>? where <cmpop> <operand>}
            {?section <cs>? <op> <operand>}} {
        append text "\t$name $form\n"
    }
    append text "where <op> is one of =, +=, -=, *=, /=, <, <=, >, >=, == and !=,\n" \
        "<cmpop> one of the comparisons, and <operand> one of\n"
    foreach form {{scalar <number>} {array <value>} {tensor <tensor> ?section <cs>?}
            {file <file>} {channel <channel>} {contraction <tensor> <indices>}
            {multensor <tensor> <tensor> {<p> <q>}} {outer <tensor> <tensor>}
            {boolean <tensor> ?section <cs>? <cmpop> scalar <number>}
            {boolean <tensor> ?section <cs>? <cmpop> tensor <tensor> ?section <cs>?}
            {reduce <reduction> <tensor> <indices>} {random uniform|normal ?<a> <b>?}
            {random integer <lo> <hi>} {sort <tensor> <index>} {argsort <tensor> <index>}
            {partition <tensor> <index> <k>} {cumsum <tensor> <index>}
            {cumprod <tensor> <index>} {diff <tensor> <index> ?<n>?}
            {concat <dim> <piece> ?<piece>?} {stack <dim> <piece> ?<piece>?}
            {tile <counts> <piece>} {repeat <counts> <dim> <piece>}
            {linspace <start> <stop> <n> ?<endpoint>?} {arange ?<start>? <stop> ?<step>?}
            {identity <n>} {eye <n> ?<m>? ?<k>?} {diag <tensor> ?<k>?}
            {full <sizes> <number>}
            {histogram <piece> <bins> ?-range {<lo> <hi>}? ?-weights <piece>?}
            {histogram_edges <piece> <bins> ?-range {<lo> <hi>}?}
            {bincount <vector> ?-minlength <n>? ?-weights <vector>?}
            {resize <tensor> <sizes> ?-method nearest|bilinear|area? ?-indices <indexlist>? ?-type <type>?}
            {resize <tensor> -factor <factors> ?-method nearest|bilinear|area? ?-indices <indexlist>? ?-type <type>?}
            {convolve|correlate <piece> <kernel> ?<options>?}
            {gaussian_filter <piece> <sigmas> ?<options>?}
            {uniform_filter <piece> <sizes> ?<options>?}
            {median_filter <piece> <sizes> ?<options>?}
            {minimum_filter <piece> <sizes> ?<options>?}
            {maximum_filter <piece> <sizes> ?<options>?}
            {sobel|prewitt <piece> <index> ?<options>?} {laplace <piece> ?<options>?}} {
        append text "\t$form\n"
    }
    append text "A cross-section item is *, <i>, {<lo> <hi>} or {<lo> <hi> <step>};" \
        " an index may be end or end-<n>."
    if {$suggest ne {}} {
        append text "\nunknown subcommand \"$unknown\": did you mean \"$suggest\"?"
    }
    set text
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
