# w_perfio.tcl --
#
#	Reading and writing tensor files against numpy.fromfile / tofile and
#	loadtxt / savetxt, the small tensor::expr call against an empty
#	procedure call, and tensor -> list against the floor. Sourced by
#	run.tcl.

foreach {exp n} {4 10000 5 100000 6 1000000 7 10000000} {
    workload bin_write_e$exp "
        randtensor t double {$n}; set ::f \[file join \$::work tcl_bin_e$exp\]
    " {t write $::f}
    workload bin_read_e$exp "
        randtensor t double {$n}; set ::f \[file join \$::work tcl_bin_r_e$exp\]
        t write \$::f; rename t {}
    " {tensor::create r -initfile $::f; rename r {}}
    row "binary write 1e$exp vs tofile" bin_write_e$exp numpy tofile_e$exp 1.1
    row "binary read 1e$exp vs fromfile" bin_read_e$exp numpy fromfile_e$exp 1.1
}
row "ASCII read 1e6 vs loadtxt" txt_read numpy txt_read 0.05
row "ASCII write 1e6 vs savetxt" txt_write numpy txt_write 0.05

# The same file with CRLF line ends read under the default translation
# (auto), as a file from another system is read.
workload txt_read_crlf {
    randtensor t double {1000000}; set ::f [file join $::work tcl_txt_crlf]
    set ch [open $::f w]; fconfigure $ch -translation crlf; t writechannel $ch text
    close $ch; rename t {}
} {tensor::create r -initfile $::f; rename r {}}
row "ASCII read 1e6 CRLF vs LF" txt_read_crlf ours txt_read 1.2

workload empty_proc {proc ::nothing {} {}} {nothing}
row "expr c(i)=a(i)+b(i) n=3 (us), 0.4" small_expr abs 0.4 1
row "expr c(i)=a(i)+b(i) vs empty proc" small_expr ours empty_proc 1.2
row "tensor -> list 1000x1000, 1.1" list_put floor floor_put 1.1
