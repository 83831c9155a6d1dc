# statistics.tcl --
#
#	Everyday statistics on a table of 100000 rows and 3 columns of random
#	data: column means and standard deviations, extremes and where they
#	are, and a histogram of the normal column. The seed makes the numbers
#	the same on every machine.
#
#	TCLLIBPATH=build tclsh examples/statistics.tcl

package require Tensor

tensor::config -seed 2024
set n 100000
tensor::create data -size [list $n 3]
data section {* 0} = random normal 0 1
data section {* 1} = random normal 5 2
data section {* 2} = random uniform 0 10

proc show {label t} {
    puts [format "%-11s %s" $label [join [lmap x [$t] {format %7.3f $x}]]]
}
foreach reduction {mean std min max} {
    tensor::create stat -from [list reduce $reduction data {0}]
    show $reduction stat
    rename stat {}
}
tensor::create row -type int -from {reduce argmax data {0}}
puts [format "%-11s %s" "argmax" [row]]

# Histogram of the normal column in 8 bins of width 1 from -4 to 4; the
# end bins also take the values beyond.
tensor::create z -from {tensor data section {* 0}}
z += scalar 4
z apply floor
z saturate 0 7
tensor::create inBin -type byte -size [list $n]
tensor::create count -size {}
puts "histogram:"
for {set k 0} {$k < 8} {incr k} {
    inBin = boolean z == scalar $k
    count = reduce count inBin {0}
    set c [expr {int([count])}]
    set bar [string repeat * [expr {($c + 500) / 1000}]]
    puts [string trimright [format "  %2d..%2d %6d %s" [expr {$k - 4}] [expr {$k - 3}] $c $bar]]
}
