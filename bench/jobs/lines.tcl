# lines.tcl --
#
#	The everyday jobs of this folder, each a Tcl script and the NumPy
#	script of the same job, and their sizes in lines of code: the lines
#	that are neither blank nor a comment. Sourced by tests/jobs.test and
#	bench/run.tcl.

namespace eval jobs {
    variable dir [file dirname [file normalize [info script]]]
    # Job, what it does, the Python modules its NumPy script imports.
    variable list {
        image    "image pipeline"           {numpy PIL}
        lstsq    "least-squares fit"        {numpy}
        csvstats "column statistics of CSV" {numpy}
        pca      "PCA of a data matrix"     {numpy}
        tkshow   "a tensor shown in Tk"     {numpy PIL.ImageTk tkinter}
    }
}

proc jobs::codeLines {file} {
    set f [open $file]
    set n 0
    foreach line [split [read $f] \n] {
        set line [string trim $line]
        if {$line ne "" && ![string match #* $line]} {
            incr n
        }
    }
    close $f
    return $n
}

# Lines of the Tcl and the NumPy script of a job.
proc jobs::sizes {job} {
    variable dir
    list [codeLines [file join $dir $job.tcl]] [codeLines [file join $dir $job.py]]
}
