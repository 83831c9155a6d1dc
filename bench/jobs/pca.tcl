# pca.tcl -- a principal component analysis: the variances along the
# components of a data matrix, the share each explains, and the spread of
# the samples along the first two.
package require Tensor

tensor::readcsv X [file join [lindex $argv 0] samples.csv]
tensor::create mu -from {reduce mean X {0}}
X -= tensor mu
tensor::expr "C(j,k) = X(i,j)*X(i,k) / [expr {[lindex [X dimensions] 0] - 1}]"
tensor::linalg eigh C w V
tensor::create V2 -from {tensor V section {* {end end-1 -1}}}
tensor::expr {scores(i,c) = X(i,j)*V2(j,c); total() = w(i)}
tensor::create spread -from {reduce std scores {0}}
puts "variances [lmap v [lreverse [w]] {format %.6f $v}]"
puts "explained [lmap v [lreverse [w]] {format %.4f [expr {$v / [total]}]}]"
puts [format "spread %.6f %.6f" {*}[spread]]
