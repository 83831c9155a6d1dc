# w_conventions.tcl --
#
#	A tensor::expr statement whose shapes cannot fit (sixty matrix
#	products into a target of the wrong order) fails before it computes:
#	its time against one of the products it would otherwise run. And the
#	cost of the cancellation poll in the evaluator: a quotient of two
#	matrices through the polled reference loop, against numpy.

set chain60 {}
foreach {p q} {a b b c c d d e e f f g g h h i i j j k k l l m m n n o} {
    lappend chain60 "M($p,$q)"
}
set chain60 "x(a) = [join [concat $chain60 $chain60 $chain60 $chain60] *]"
workload expr_fail60 {
    randtensor M double {256 256}; tensor::create x -size {256}
} {catch {tensor::expr $::chain60}}
workload expr_one256 {
    randtensor M double {256 256}; tensor::create P -size {256 256}
} {tensor::expr {P(a,c) = M(a,b)*M(b,c)}}
workload expr_quot256 {
    randtensor A double {256 256}; randtensor B double {256 256}
    tensor::create P -size {256 256}
} {tensor::expr {P(i,k) = A(i,j)/B(j,k)}}

row "expr 60 products, wrong order (fails) vs one" expr_fail60 ours expr_one256 0.01
row "expr A(i,j)/B(j,k) 256 (polled loop)" expr_quot256 numpy quot256 {}
