# csvstats.tcl -- column statistics of a CSV file: for each named column
# its mean, standard deviation, extremes and median.
package require Tensor

tensor::readcsv data [file join [lindex $argv 0] table.csv] -skiprows 1 -header names
foreach stat {mean std min max median} {
    tensor::create $stat -from [list reduce $stat data {0}]
}
foreach name $names m [mean] s [std] lo [min] hi [max] md [median] {
    puts "$name [format {%.6f %.6f %.6f %.6f %.6f} $m $s $lo $hi $md]"
}
