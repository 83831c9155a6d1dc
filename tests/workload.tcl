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
        # columns, one column; rows and columns enough to be cut both ways
        # over the threads.
        foreach {m k n} {161 157 167  67 300 211  60 1030 1031  300 301 50  28001 149 1
                         250 600 270} {
            filled A $type [list $m $k]
            filled B $type [list $k $n]
            tensor::create C -type $type -size [list $m $n]
            C = multensor A B {1 0}
            lappend out [C]
            if {$type eq "double"} {
                tensor::expr {C(i,l) = A(i,j)*B(j,l)}
                lappend out [C]
                # B transposed, packed column by column.
                filled Bt $type [list $n $k]
                C = multensor A Bt {1 1}
                lappend out [C]
                rename Bt {}
                # A transposed, its groups packed a step at a time.
                filled At $type [list $k $m]
                C = multensor At B {0 0}
                lappend out [C]
                rename At {}
            }
            foreach t {A B C} {rename $t {}}
        }
        if {$type eq "double"} {
            # Too many tasks on two threads for each to pack its own panels:
            # B packed once, whole and by blocks of the sum.
            foreach {m k n} {500 300 1000  500 1100 1000} {
                filled A $type [list $m $k]
                filled B $type [list $k $n]
                tensor::create C -type $type -size [list $m $n]
                C = multensor A B {1 0}
                lappend out [bits C]
                foreach t {A B C} {rename $t {}}
            }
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

# Sets element idx of tensor name (a floating type) to a NaN, an infinity
# of either sign or a zero of either sign.
proc special {name idx what} {
    set s [list $name section $idx]
    switch -- $what {
        nan {{*}$s = scalar -1; {*}$s apply sqrt}
        -inf {{*}$s = scalar 0; {*}$s apply log}
        inf {{*}$s = scalar 0; {*}$s apply log; {*}$s *= scalar -1}
        -0 {{*}$s = scalar -0.0}
        0 {{*}$s = scalar 0}
    }
}

# Every reduction over every type, on extents that leave vector tails and
# cross the kernels' blocks, with rows of zeros, of ones, and for the
# floating types NaNs, infinities and signed zeros; the apply functions
# with vector kernels on long runs of doubles. The results as bytes.
proc numerics {} {
    expr {srand(20261226)}
    set out {}
    set fns {sum prod min max mean var std argmin argmax all any count}
    foreach type {double float int byte short unsigned} {
        foreach {dims idxs} {
            {37 2053} {{0} {1} {0 1}}
            {2053 37} {{0} {1}}
            {5 9 43} {{0} {1} {2} {0 2} {1 2}}
            {10007} {{0}}
        } {
            if {[llength $dims] == 3} {
                # Planes of a filled matrix each.
                tensor::create A -type $type -size $dims
                for {set i 0} {$i < [lindex $dims 0]} {incr i} {
                    filled P $type [lrange $dims 1 end]
                    A section [list $i * *] = tensor P
                    rename P {}
                }
            } else {
                filled A $type $dims
            }
            set rest [lrepeat [expr {[llength $dims] - 1}] *]
            A section [list 1 {*}$rest] = scalar 0
            A section [list 2 {*}$rest] = scalar 1
            if {$type in {double float}} {
                set last [expr {[llength $dims] - 1}]
                set n [lindex $dims $last]
                set at [lrepeat $last 3]
                foreach {pos what} [list 0 nan 5 inf [expr {$n - 1}] -inf 17 nan] {
                    special A [list {*}$at [expr {$pos % $n}]] $what
                }
                # A row of signed zeros only, another of zeros and a NaN.
                if {[llength $dims] > 1} {
                    A section [list 4 {*}$rest] = scalar 0
                    special A [list {*}[lrepeat $last 4] [expr {$n / 2}]] -0
                    special A [list {*}[lrepeat $last 0] 1] nan
                    special A [list [expr {[lindex $dims 0] - 1}] {*}[lrepeat $last 0]] -inf
                }
            }
            foreach fn $fns {
                foreach idx $idxs {
                    if {$fn in {argmin argmax} && [llength $idx] != 1} continue
                    set rdims {}
                    for {set i 0} {$i < [llength $dims]} {incr i} {
                        if {$i ni $idx} {lappend rdims [lindex $dims $i]}
                    }
                    tensor::create R -size $rdims
                    R = reduce $fn A $idx
                    lappend out "$type $dims $fn $idx" [bits R]
                    rename R {}
                }
            }
            rename A {}
        }
        # Enough rows that the kept columns are cut into narrower tasks
        # when there are several threads.
        filled A $type {37 2053}
        tensor::create W -type $type -size {518 2053}
        for {set r 0} {$r < 518} {incr r 37} {
            W section [list [list $r [expr {$r + 36}]] *] = tensor A
        }
        W section {100 7} = scalar 0
        if {$type in {double float}} {
            special W {200 1000} nan
            special W {300 1500} -inf
        }
        tensor::create R -size {2053}
        foreach fn $fns {
            R = reduce $fn W {0}
            lappend out "$type 518 2053 $fn 0" [bits R]
        }
        foreach t {A W R} {rename $t {}}
    }
    filled A double {100003}
    foreach {pos what} {0 nan 1 inf 2 -inf 3 -0 4 0 99990 nan 99991 -inf 99999 -0 100002 inf} {
        special A $pos $what
    }
    A *= scalar 1e-3
    A section 5 = scalar -1e300
    A section 6 = scalar 4.5e15
    A section 7 = scalar -4.5e15
    A section 8 = scalar -0.5
    foreach f {sqrt fabs abs floor ceil trunc} {
        tensor::create B -size {100003}
        B = tensor A
        B apply $f
        lappend out $f [bits B]
        rename B {}
    }
    rename A {}
    return $out
}

# Whole tensors and sections of many short runs converted between every
# pair of element types, by assignment, by arithmetic with a tensor operand
# and by comparison; the results as bytes.
proc conversions {} {
    expr {srand(20261227)}
    set out {}
    set types {double float int byte short unsigned}
    foreach type $types {
        filled S$type $type {257 613}
    }
    foreach dt $types {
        foreach st $types {
            tensor::create D -type $dt -size {257 613}
            D = tensor S$st
            lappend out "$dt $st" [bits D]
            D = tensor S$dt
            D section {{3 255} {5 610}} = tensor S$st section {{1 253} {2 607}}
            D section {{0 250} {1 600}} += tensor S$st section {{2 252} {0 599}}
            lappend out [bits D]
            rename D {}
            tensor::create M -type byte -size {253 606}
            M = boolean S$dt section {{3 255} {5 610}} < tensor S$st section {{1 253} {2 607}}
            lappend out [bits M]
            rename M {}
        }
        tensor::create M -type byte -size {257 613}
        M = boolean S$dt >= scalar 100
        lappend out [bits M]
        rename M {}
    }
    foreach type $types {
        rename S$type {}
    }
    return $out
}

# Products of few results over long sums, in both summation modes: sums
# over whole blocks, runs of blocks and their tails; X'y, X'X and column
# counts either side of one vector; a sum over the last index of both
# (columns far apart); more columns than the vectors take; the same
# through tensor::expr; a row times a matrix. The results as text.
proc longsums {} {
    expr {srand(20270103)}
    set saved [tensor::config -summation]
    set out {}
    set K [expr {3 * 8192 + 2 * 128 + 13}]
    filled X double [list $K 13]
    filled v double [list $K]
    filled W double [list 3 $K]
    filled Z double [list 2 $K]
    filled R double [list $K 40]
    filled big double {4200013}
    filled T double {400009 10}
    filled u double {400009}
    filled u3 double {3001}
    filled A3 double {3001 1501}
    tensor::create d -size {}
    foreach mode {ordered blocked} {
        tensor::config -summation $mode
        d = multensor v v {0 0}
        lappend out [d]
        foreach cols {1 3 8 10 13} {
            tensor::create Xc -size [list $K $cols]
            Xc = tensor X section [list * [list 0 [expr {$cols - 1}]]]
            tensor::create r -size [list $cols]
            r = multensor Xc v {0 0}
            lappend out [r]
            tensor::expr {r(j) = Xc(i,j)*v(i)}
            lappend out [r]
            tensor::create G -size [list $cols $cols]
            G = multensor Xc Xc {0 0}
            lappend out [G]
            tensor::expr {G(j,k) = Xc(i,j)*Xc(i,k)}
            lappend out [G]
            foreach t {Xc r G} {rename $t {}}
        }
        tensor::create P -size {3 2}
        P = multensor W Z {1 1}
        lappend out [P]
        tensor::create Q -size {2 40}
        Q = multensor Z R {1 0}
        lappend out [Q]
        foreach t {P Q} {rename $t {}}
        # Large enough for the worker threads.
        d = multensor big big {0 0}
        lappend out [d]
        tensor::create r -size {10}
        r = multensor T u {0 0}
        lappend out [r]
        tensor::create G -size {10 10}
        G = multensor T T {0 0}
        lappend out [G]
        foreach t {r G} {rename $t {}}
        # A row times a matrix, columns in chunks with a tail.
        tensor::create xA -size {1501}
        xA = multensor u3 A3 {0 0}
        lappend out [xA]
        rename xA {}
    }
    foreach t {X v W Z R d big T u u3 A3} {rename $t {}}
    tensor::config -summation $saved
    return $out
}
