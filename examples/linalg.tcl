# linalg.tcl --
#
#	Linear algebra with tensor commands: matrix products, transposes,
#	traces, outer products, row and column sums, and tensor::linalg for a
#	least-squares fit, an eigenproblem and a linear system. Run it from the source
#	tree with
#	    TCLLIBPATH=build tclsh examples/linalg.tcl

package require Tensor

# A 2x3 matrix A and a 3x2 matrix B. -initial reads nested lists, one list
# per row; elements are doubles unless -type says otherwise.
tensor::create A -initial {{1 2 3} {4 5 6}}
tensor::create B -initial {{1 0} {0 1} {1 1}}

# The matrix product sums over index 1 of A and index 0 of B; -from makes
# C at the size the product has.
tensor::create C -from {multensor A B {1 0}}
puts "A B        = [C]"

# A transpose: copy A, then swap its two indices in place.
tensor::create At -from {tensor A}
At permuteindices {1 0}
puts "A^T        = [At] ([At dimensions])"

# A^T A without forming the transpose: sum over index 0 of both operands.
tensor::create G -from {multensor A A {0 0}}
puts "A^T A      = [G]"

# The trace contracts indices 0 and 1 into an order-0 tensor. For A^T A it
# is the sum of the squares of A's elements.
tensor::create tr -from {contraction G {0 1}}
puts "trace      = [tr]"

# G is symmetric: it equals its own transpose, element by element.
tensor::create Gt -from {tensor G}
Gt permuteindices {1 0}
puts "symmetric  = [G == tensor Gt]"

# The identity, and A I equals A.
tensor::create I -from {eye 3}
tensor::create AI -from {multensor A I {1 0}}
puts "A I == A   = [AI == tensor A]"

# Matrix times vector, and the dot product of two vectors (order 0).
tensor::create x -initial {1 -1 2}
tensor::create y -from {multensor A x {1 0}}
puts "A x        = [y]"
tensor::create dot -from {multensor x x {0 0}}
puts "x . x      = [dot]"

# The outer product of x and y is a 3x2 matrix.
tensor::create O -from {outer x y}
puts "x y^T      = [O]"

# Contracting a single index sums along it: row sums and column sums.
tensor::create rowSums -from {contraction A {1}}
tensor::create colSums -from {contraction A {0}}
puts "row sums   = [rowSums]"
puts "col sums   = [colSums]"

# Integer tensors keep their type through a product of equal types.
tensor::create N -type int -initial {{1 2} {3 4}}
tensor::create N2 -from {multensor N N {1 0}}
puts "N N (int)  = [N2]"

# Least squares: the line y = b0 + b1 t closest to four points. Each row of
# the design matrix X is {1 t}; lstsq leaves the coefficients in beta and
# returns the rank of X. The results come from LAPACK, so they are printed
# rounded: the last bits may differ from one machine to another.
tensor::create X -initial {{1 0} {1 1} {1 2} {1 3}}
tensor::create obs -initial {1.1 2.9 5.2 6.8}
set rank [tensor::linalg lstsq X obs beta]
puts "fit        = [format {%.3f + %.3f t} {*}[beta]] (rank $rank)"

# A small symmetric eigenproblem: eigenvalues in ascending order, the
# eigenvectors as the columns of V. S V = V diag(w) holds up to rounding.
tensor::create S -initial {{2 1} {1 2}}
tensor::linalg eigh S w V
puts "eigh S     = [lmap v [w] {format %.6f $v}]"
tensor::create SV -from {multensor S V {1 0}}
set worst 0.0
foreach svRow [SV] vRow [V] {
    foreach sv $svRow v $vRow lambda [w] {
        set worst [expr {max($worst, abs($sv - $v * $lambda))}]
    }
}
puts "S V = V w  = [expr {$worst < 1e-12}]"

# Solving and inverting: x = A^-1 b, and the determinant.
tensor::create M -initial {{4 1} {1 3}}
tensor::create rhs -initial {1 2}
tensor::linalg solve M rhs xs
puts "solve      = [lmap v [xs] {format %.6f $v}], det [format %.6f [tensor::linalg det M]]"
