# indexnotation.tcl --
#
#	Recipes in tensor::expr, the index-notation language: a name repeated
#	in one factor is contracted, a name shared by two factors of a
#	product is summed over, sums match their operands by name and repeat
#	one along the names it lacks, and .* matches names instead of summing.
#	A target that is not a tensor yet is made by its statement.
#	    TCLLIBPATH=build tclsh examples/indexnotation.tcl

package require Tensor

tensor::create A -initial {{1 2} {3 4}}
tensor::create B -initial {{0 1} {1 0}}
tensor::create x -initial {1 2}

# Matrix product, transpose and trace.
tensor::expr {M(i,k) = A(i,j)*B(j,k)}
puts "A B          [M]"
tensor::expr {M(j,i) = A(i,j)}
puts "A^T          [M]"
tensor::expr {s() = A(i,i)}
puts "trace A      [s]"

# Matrix-vector product, quadratic form, and the sum of all elements:
# names the target leaves out are summed.
tensor::expr {v(i) = A(i,j)*x(j)}
puts "A x          [v]"
tensor::expr {s() = x(i)*A(i,j)*x(j)}
puts "x^T A x      [s]"
tensor::expr {s() = A(i,j)}
puts "sum of A     [s]"

# Row sums: sum over j only.
tensor::expr {v(i) = A(i,j)}
puts "row sums     [v]"

# Outer product: no shared name, so nothing is summed.
tensor::expr {M(i,j) = x(i)*x(j)}
puts "x x^T        [M]"

# Symmetric part: sums match indices by name, so A(j,i) is the transpose.
tensor::expr {M(i,j) = 0.5*(A(i,j) + A(j,i))}
puts "sym A        [M]"

# The elementwise (Hadamard) product: .* matches the shared names, where *
# would sum over them.
tensor::expr {M(i,j) = A(i,j) .* B(i,j)}
puts "A .* B       [M]"

# Index sets pick elements: every other one, reversed, a window.
tensor::create w -type int -size {8}
w sequence
tensor::create u -type int -size {4}
tensor::expr {u(i) = w(i=0:end:2)}
puts "even         [u]"
tensor::expr {u(i) = w(i=end:4:-1)}
puts "last, back   [u]"
tensor::expr {w(i=2:5) = 0}
puts "window = 0   [w]"

# Scalars broadcast; division by zero leaves the dividend as it was.
tensor::create d -initial {2 0 4}
tensor::expr {r(i) = 1/d(i)}
puts "1/d          [r]"

# Normalise a vector: the norm comes from an order-0 tensor, and Tcl puts
# the number into the next statement.
tensor::create y -initial {3 4}
tensor::expr {s() = sqrt(y(i)*y(i))}
tensor::expr "y(i) /= [s]"
puts "y/|y|        [y]"

# Order 3: contract the last index with a vector, and take a partial
# trace. A shared "batch" index is kept with .*, as in
# C(b,i,k) = T(b,i,j) .* U(b,j,k).
tensor::create T -initial {{{1 2} {3 4}} {{5 6} {7 8}}}
tensor::expr {Y(a,b) = T(a,b,k)*x(k)}
puts "T x          [Y]"
tensor::expr {v(k) = T(i,i,k)}
puts "T(i,i,k)     [v]"

# Integer targets truncate every stored value toward zero.
tensor::create n -type int -size {3}
tensor::expr {n(i) = 7; n(i) /= 2}
puts "int 7/2      [n]"
