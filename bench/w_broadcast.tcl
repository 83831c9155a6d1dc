# w_broadcast.tcl --
#
#	Broadcasting in the operators: a row of 2000 subtracted from each of
#	the 5000 rows of a matrix (mean-centring columns) and a column of 5000
#	dividing each of its columns, 10^7 doubles, on one thread and on the
#	default threads, against NumPy's X -= mu and X /= c[:, None]. Sourced
#	by run.tcl.

set make {
    tensor::create X -size {5000 2000}; X = random uniform
    tensor::create mu -size {2000}; mu = random uniform
    tensor::create c -size {5000 1}; c = random uniform 1 2
}
foreach {threads tag} [list 1 1t $::defaultThreads mt] {
    workload brow_$tag "tensor::config -threads $threads; $make" {X -= tensor mu}
    workload bcol_$tag "tensor::config -threads $threads; $make" {X /= tensor c}
}
foreach {kind label} {row "-= tensor row 1e7" col "/= tensor column 1e7"} {
    row "$label, 1 thread" b${kind}_1t numpy b$kind 1.2
    row "$label, $::defaultThreads threads" b${kind}_mt numpy b$kind@mt 1.0
}
