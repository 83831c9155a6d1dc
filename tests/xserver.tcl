# xserver.tcl --
#
#	Sourced by the test files that need an X server: where DISPLAY names
#	none, starts Xvfb (xvfb) on a free display for this process and stops
#	it on exit. Sets the constraint "display" and prints a note when no
#	server can be had.

proc startXServer {} {
    if {[info exists ::env(DISPLAY)] && $::env(DISPLAY) ne ""} {
        return 1
    }
    if {[auto_execok Xvfb] eq ""} {
        puts "[file tail [info script]]: no DISPLAY and no Xvfb (xvfb): X tests skipped"
        return 0
    }
    # -displayfd makes the server choose a free display and write its
    # number once it accepts connections.
    set ::xvfb [open [list | Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x1024x24 \
                          2> /dev/null] r]
    if {[gets $::xvfb number] <= 0} {
        puts "Xvfb did not start: X tests skipped"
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
testConstraint display [startXServer]
