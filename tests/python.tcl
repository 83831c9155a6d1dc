# python.tcl --
#
#	Finds a python3 that can import the modules a test compares against
#	(Debian's /usr/bin/python3 first: the python3 first on PATH may lack
#	them) and runs scripts in it. Sourced by the tests that need one.

# The python3 that imports every module of the list, or {} when none does.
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
