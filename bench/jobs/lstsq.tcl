# lstsq.tcl -- a least-squares fit: a quadratic through the points of a
# CSV file, its coefficients, rank and residual.
package require Tensor

tensor::readcsv data [file join [lindex $argv 0] points.csv] -skiprows 1
tensor::create t -from {tensor data section {* 0}}
tensor::create y -from {tensor data section {* 1}}
tensor::create ones -from [list full [t dimensions] 1]
tensor::expr {t2(i) = t(i)^2}
tensor::create X -from {stack 1 ones t t2}
set rank [tensor::linalg lstsq X y beta]
# The sum of squares: i, which the target leaves out, is summed.
tensor::expr {ss() = (y(i) - X(i,j)*beta(j))^2}
puts "coefficients [lmap b [beta] {format %.6f $b}]"
puts "rank $rank"
puts [format "rms %.6f" [expr {sqrt([ss] / [llength [y]])}]]
