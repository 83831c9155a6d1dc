# plot.tcl --
#
#	Draws bench/growth.png, the cost of the kernels' workloads as their
#	size grows, ours and NumPy's on one thread and on the default threads,
#	from the table that bench/run.tcl printed (saved to a file):
#
#	tclsh bench/plot.tcl TABLE ?PNG?
#
#	Needs gnuplot (Debian gnuplot-nox).

lassign $argv table png
if {$png eq {}} {
    set png [file join [file dirname [file normalize [info script]]] growth.png]
}
set f [open $table]
set text [read $f]
close $f

# Rows: label ours(us) baseline base(us) ratio goal mark.
set mm {}
set add {}
foreach line [split $text \n] {
    if {[regexp {^multensor n=(\d+), (\d+) threads?\s+(\S+)\s+numpy\s+(\S+)} $line -> n th ours np]} {
        dict set mm $n [expr {$th == 1 ? "o1" : "om"}] $ours
        dict set mm $n [expr {$th == 1 ? "n1" : "nm"}] $np
        if {$th > 1} {set threads $th}
    } elseif {[regexp {^\+= (scalar|tensor) 1e(\d+), (\d+) threads?\s+(\S+)\s+numpy\s+(\S+)} \
                   $line -> kind e th ours np]} {
        dict set add $e $kind[expr {$th == 1 ? "1" : "m"}] $ours
        dict set add $e np$kind $np
    }
}
if {![dict size $mm] || ![dict size $add]} {
    puts stderr "no product or elementwise rows in $table"
    exit 1
}

set dir [file dirname [file normalize $png]]
set mmData [file join $dir growth_mm.dat]
set addData [file join $dir growth_add.dat]
set f [open $mmData w]
puts $f "# n ours-1-thread numpy-1-thread ours-threads numpy-threads (us)"
foreach n [lsort -integer [dict keys $mm]] {
    puts $f [list $n {*}[lmap k {o1 n1 om nm} {dict get [dict get $mm $n] $k}]]
}
close $f
set f [open $addData w]
puts $f "# elements +=scalar(1) +=scalar(threads) numpy +=tensor(1) +=tensor(threads) numpy (us)"
foreach e [lsort -integer [dict keys $add]] {
    puts $f [list [expr {10 ** $e}] {*}[lmap k {scalar1 scalarm npscalar tensor1 tensorm nptensor} {
        dict get [dict get $add $e] $k}]]
}
close $f

set gp [open "|gnuplot" w]
puts $gp [string map [list @PNG@ $png @MM@ $mmData @ADD@ $addData @T@ $threads] {
set terminal pngcairo size 1200,500 font ",10" noenhanced
set output "@PNG@"
set multiplot layout 1,2
set logscale xy
set grid
set key top left
set xlabel "n (n x n times n x n, double)"
set ylabel "microseconds per product"
set title "Dense product"
set xrange [12:2800]
plot "@MM@" using 1:2 with linespoints title "multensor, 1 thread", \
     "@MM@" using 1:3 with linespoints title "NumPy A @ B, 1 thread", \
     "@MM@" using 1:4 with linespoints title "multensor, @T@ threads", \
     "@MM@" using 1:5 with linespoints title "NumPy A @ B, default threads"
set xlabel "elements (double)"
set ylabel "microseconds per operation"
set title "Elementwise +="
set xrange [700:1.4e8]
plot "@ADD@" using 1:2 with linespoints title "+= scalar, 1 thread", \
     "@ADD@" using 1:3 with linespoints title "+= scalar, @T@ threads", \
     "@ADD@" using 1:4 with linespoints title "NumPy a += 1.5", \
     "@ADD@" using 1:5 with linespoints title "+= tensor, 1 thread", \
     "@ADD@" using 1:6 with linespoints title "+= tensor, @T@ threads", \
     "@ADD@" using 1:7 with linespoints title "NumPy a += b"
unset multiplot
}]
close $gp
file delete $mmData $addData
puts $png
