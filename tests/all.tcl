# all.tcl --
#
#	Runs every .test file of this folder in its own tclsh, tallies the
#	results and exits non-zero when any test failed or any file broke off.
#	Options (-file, -match, -verbose ...) are handed to each file. The
#	TENSOR_TEST_FILES variable, a list of file names, runs only those.

set dir [file dirname [file normalize [info script]]]
set tclsh [info nameofexecutable]
set passed 0
set failed 0
set skipped 0
set broken {}
set only [expr {[info exists env(TENSOR_TEST_FILES)] ? $env(TENSOR_TEST_FILES) : {}}]
foreach file [lsort [glob -directory $dir *.test]] {
    set name [file tail $file]
    if {[llength $only] && $name ni $only} {
        continue
    }
    if {[catch {exec $tclsh $file {*}$argv 2>@1} out]} {
        # tcltest writes failures to stdout; a non-zero exit alone is noted
        # below when no totals line came out.
    }
    puts $out
    if {[regexp {Total\s+(\d+)\s+Passed\s+(\d+)\s+Skipped\s+(\d+)\s+Failed\s+(\d+)} \
            $out -> total p s f]} {
        incr passed $p
        incr skipped $s
        incr failed $f
    } else {
        lappend broken $name
        incr failed
    }
}
if {[llength $broken]} {
    puts "files that did not finish: [join $broken {, }]"
}
puts "tests: $passed passed, $failed failed, $skipped skipped"
exit [expr {$failed > 0}]
