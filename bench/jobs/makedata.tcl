# makedata.tcl --
#
#	Writes the inputs of the everyday jobs into a folder: a colour PNG
#	scene, points for a least-squares fit, a table with a header for
#	column statistics and a data matrix for a PCA. Every value comes from
#	a formula, so the files are the same on every machine.
#
#	tclsh bench/jobs/makedata.tcl folder

package require Tensor
set dir [lindex $argv 0]
file mkdir $dir

# A 60x80 scene: a diagonal ramp in each channel and a bright box.
set rows {}
for {set i 0} {$i < 60} {incr i} {
    set row {}
    for {set j 0} {$j < 80} {incr j} {
        set pixel [list [expr {($i * 3 + $j) % 256}] [expr {($j * 2) % 256}] \
                        [expr {(200 - $i * 2) % 256}]]
        if {$i >= 20 && $i < 35 && $j >= 30 && $j < 55} {
            set pixel {250 245 240}
        }
        lappend row $pixel
    }
    lappend rows $row
}
tensor::create scene -type byte -initial $rows
scene write [file join $dir scene.png] png

proc writeCsv {file header rows} {
    set f [open $file w]
    if {$header ne {}} {
        puts $f [join $header ,]
    }
    foreach row $rows {
        puts $f [join [lmap v $row {format %.6f $v}] ,]
    }
    close $f
}

# y = 1.5 + 0.8 t - 0.05 t^2 with a wobble in place of noise.
set rows {}
for {set i 0} {$i < 50} {incr i} {
    set t [expr {$i / 5.0}]
    lappend rows [list $t [expr {1.5 + 0.8 * $t - 0.05 * $t * $t + 0.2 * sin(7.0 * $i)}]]
}
writeCsv [file join $dir points.csv] {t y} $rows

# Three columns of measurements.
set rows {}
for {set i 0} {$i < 200} {incr i} {
    lappend rows [list [expr {170 + 10 * sin(0.37 * $i)}] \
                      [expr {70 + 12 * cos(0.23 * $i) + 0.05 * $i}] \
                      [expr {20 + ($i * 37) % 50}]]
}
writeCsv [file join $dir table.csv] {height weight age} $rows

# 120 samples of 4 correlated features.
set rows {}
for {set i 0} {$i < 120} {incr i} {
    set a [expr {sin(0.11 * $i) * 3}]
    set b [expr {cos(0.29 * $i)}]
    lappend rows [list [expr {$a + 0.1 * $b}] [expr {2 * $a - $b + 1}] \
                      [expr {0.5 * $b + 0.1 * ($i % 7)}] [expr {$a - 0.3 * $b + sin(1.3 * $i)}]]
}
writeCsv [file join $dir samples.csv] {} $rows
