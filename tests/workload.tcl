# workload.tcl --
#
#	Sourced by the tests of the kernel levels and the worker threads:
#	operations large enough to be split over the threads, whose results
#	must be the same bits at every level and thread count.

# A tensor of random elements: integers over the type's whole range, so
# that products wrap, doubles and floats of mixed sign with some zeros.
proc filled {name type dims} {
    if {[lindex $dims end] == 1} {
        # A list cannot show a last extent of 1: the elements go in
        # through a tensor without it.
        filled flat $type [lrange $dims 0 end-1]
        tensor::create $name -type $type -size $dims
        $name = tensor flat
        rename flat {}
        return
    }
    # Random rows for the first block, repeated down the tensor: large
    # tensors without a long setup.
    set rows [lindex $dims 0]
    set rest [lrange $dims 1 end]
    set block [expr {min($rows, [llength $rest] ? 97 : 1009)}]
    set per 1
    foreach d $rest {set per [expr {$per * $d}]}
    set value {}
    for {set i 0} {$i < $block} {incr i} {
        set row {}
        for {set j 0} {$j < $per} {incr j} {
            if {$type in {double float}} {
                lappend row [expr {rand() < 0.1 ? 0.0 : (rand() - 0.5) * 1e3}]
            } elseif {$type eq "int"} {
                lappend row [expr {int(rand() * 4294967296) - 2147483648}]
            } else {
                set range [dict get {byte 256 short 65536 unsigned 4294967296} $type]
                lappend row [expr {int(rand() * $range)}]
            }
        }
        if {[llength $rest] == 0} {
            set row [lindex $row 0]
        }
        lappend value $row
    }
    tensor::create blk -type $type -initial $value
    tensor::create $name -type $type -size $dims
    set all [lrepeat [llength $rest] *]
    for {set r 0} {$r < $rows} {incr r $block} {
        set last [expr {min($r + $block, $rows) - 1}]
        $name section [list [list $r $last] {*}$all] = \
            tensor blk section [list [list 0 [expr {$last - $r}]] {*}$all]
    }
    rename blk {}
}

# A tensor's elements as the bytes of its binary file.
proc bits {name} {
    close [file tempfile path]
    $name write $path
    set f [open $path rb]
    set bytes [read $f]
    close $f
    file delete $path
    return $bytes
}

# Products and elementwise operations large enough to be split over the
# threads, of every element type, on extents that divide into no block
# size; the results as text, which tells every double apart.
proc workload {} {
    expr {srand(20261225)}
    set out {}
    foreach type {double float int byte short unsigned} {
        # One block of sums, several blocks with B small and large, few
        # columns, one column.
        foreach {m k n} {161 157 167  67 300 211  60 1030 1031  300 301 50  28001 149 1} {
            filled A $type [list $m $k]
            filled B $type [list $k $n]
            tensor::create C -type $type -size [list $m $n]
            C = multensor A B {1 0}
            lappend out [C]
            if {$type eq "double"} {
                tensor::expr {C(i,l) = A(i,j)*B(j,l)}
                lappend out [C]
            }
            foreach t {A B C} {rename $t {}}
        }
        # A long run, and a section of many short ones.
        filled X $type {1100003}
        filled Y double {1100003}
        X += scalar 3
        X *= tensor Y
        X /= tensor Y
        lappend out [bits X]
        foreach t {X Y} {rename $t {}}
        filled X $type {1100 1001}
        filled Y $type {1100 1001}
        X section {{10 1089} {3 997}} -= tensor Y section {{20 1099} {0 994}}
        X section {{10 1089} {3 997}} /= scalar 7
        lappend out [bits X]
        foreach t {X Y} {rename $t {}}
    }
    return $out
}
