# w_exchange.tcl --
#
#	Exchange with other programs: .npy writing and reading of 10^7
#	doubles against numpy.save and numpy.load, and CSV of 250000 x 4
#	doubles against numpy.loadtxt and numpy.savetxt (each side reading a
#	file of the same shortest-text numbers). Sourced by run.tcl.

workload npy_write {
    randtensor t double {10000000}; set ::xfile [file join $::work tcl_npy.npy]
} {t write $::xfile npy}
workload npy_read {
    randtensor t double {10000000}; set ::xfile [file join $::work tcl_npy_r.npy]
    t write $::xfile npy; rename t {}
} {tensor::create r -initfile $::xfile; rename r {}}
workload csv_read {
    randtensor t double {250000 4}; set ::xfile [file join $::work tcl_csv_r.csv]
    t write $::xfile csv; rename t {}
} {tensor::readcsv r $::xfile; rename r {}}
workload csv_write {
    randtensor t double {250000 4}; set ::xfile [file join $::work tcl_csv.csv]
} {t write $::xfile csv}

row "npy write 1e7 (numpy.save)" npy_write numpy npy_write 1.2
row "npy read 1e7 (numpy.load)" npy_read numpy npy_read 1.2
row "readcsv 250000x4 (loadtxt)" csv_read numpy csv_read 0.25
row "csv write 250000x4 (savetxt)" csv_write numpy csv_write {}

# The peak memory of readcsv beyond its result of 8 MB.
lappend rssNames csv_read
