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
# The environment a process that loads Tk needs in the sanitizer pass
# (leak checks on): Tk's own lasting blocks suppressed (tests/sanitize/
# tk.supp), which LeakSanitizer matches only with full stack unwinding,
# too slow for every process. A list of variable and value; empty outside
# that pass.
proc tkLeakEnv {} {
    if {![info exists ::env(ASAN_OPTIONS)] ||
        ![string match *detect_leaks=1* $::env(ASAN_OPTIONS)]} {
        return {}
    }
    return [list ASAN_OPTIONS $::env(ASAN_OPTIONS):fast_unwind_on_malloc=0 \
                LSAN_OPTIONS suppressions=$::xserverSupp:print_suppressions=0]
}
set ::xserverSupp [file join [file dirname [file normalize [info script]]] .. tests sanitize \
                       tk.supp]

# Runs the calling script again in a tclsh with tkLeakEnv's environment,
# where it is needed and not yet done, prints what it printed and exits
# with its status; otherwise returns at once.
proc rerunWithTkLeakEnv {script args} {
    set vars [tkLeakEnv]
    if {![llength $vars] || [info exists ::env(TENSOR_TK_LEAK_ENV)]} {
        return
    }
    set ::env(TENSOR_TK_LEAK_ENV) 1
    foreach {name value} $vars {
        set ::env($name) $value
    }
    set code [catch {exec [info nameofexecutable] $script {*}$args 2>@1} out]
    puts $out
    exit $code
}

if {[llength [info commands testConstraint]]} {
    testConstraint display [startXServer]
}
