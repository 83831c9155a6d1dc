# xserver.tcl --
#
#	Sourced by the tests and benchmarks that need an X server: where
#	DISPLAY names none, startXServer starts Xvfb (xvfb) on a free display
#	for this process, and stopXServer stops it. Under tcltest the
#	constraint "display" tells whether a server is there; a note is
#	printed when none can be had.

proc startXServer {} {
    if {[info exists ::env(DISPLAY)] && $::env(DISPLAY) ne ""} {
        return 1
    }
    if {[auto_execok Xvfb] eq ""} {
        puts "no DISPLAY and no Xvfb (xvfb): the X server's tests and rows are skipped"
        return 0
    }
    # -displayfd makes the server choose a free display and write its
    # number once it accepts connections; -terminate ends it when its last
    # client, this process, goes, whatever way it ends.
    set ::xvfb [open [list | Xvfb -displayfd 1 -terminate -nolisten tcp \
                          -screen 0 1280x1024x24 \
                          2> /dev/null] r]
    if {[gets $::xvfb number] <= 0} {
        puts "Xvfb did not start: the X server's tests and rows are skipped"
        return 0
    }
    set ::env(DISPLAY) :$number
    return 1
}
proc stopXServer {} {
    if {[info exists ::xvfb]} {
        catch {exec kill [pid $::xvfb]}
        catch {close $::xvfb}
        unset ::xvfb
    }
}
if {[llength [info commands testConstraint]]} {
    testConstraint display [startXServer]
}
