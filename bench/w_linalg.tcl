# w_linalg.tcl --
#
#	tensor::linalg against numpy.linalg. NumPy runs with one BLAS thread
#	(run.tcl sets OPENBLAS_NUM_THREADS=1 for it), so each row's setup sets
#	ours to one thread too; the last row shows OpenBLAS's default count on
#	our side, for the record. The library is opened by the first linalg
#	setup, not when this file is read: opened, its threads would wait
#	busily beside every other row of the run.

# One BLAS thread, the default count noted first.
proc linalgOneThread {} {
    if {![info exists ::linalgThreads]} {
        set ::linalgThreads [tensor::config -linalgthreads]
    }
    tensor::config -linalgthreads 1
}
proc linalgDefaultThreads {} {
    if {[info exists ::linalgThreads]} {
        tensor::config -linalgthreads $::linalgThreads
    }
}

# A random n x n matrix plus n on its diagonal: strictly diagonally
# dominant, so well-conditioned even where randvalue repeats its rows.
proc linalgSystem {name n} {
    randtensor $name double [list $n $n]
    for {set i 0} {$i < $n} {incr i} {
        $name section [list $i $i] += scalar $n
    }
}

foreach n {500 2000} {
    workload la_solve$n "
        linalgOneThread
        linalgSystem A $n; randtensor b double {$n}
    " {tensor::linalg solve A b x}
    workload la_inv$n "
        linalgOneThread
        linalgSystem A $n
    " {tensor::linalg inv A Ai}
}
workload la_eigh500 {
    linalgOneThread
    randtensor R double {500 500}
    tensor::create S -size {500 500}
    tensor::expr {S(i,j) = R(i,j) + R(j,i)}
} {tensor::linalg eigh S w V}
workload la_svd500 {
    linalgOneThread
    randtensor X double {500 500}
} {tensor::linalg svd X U s Vt}
workload la_lstsq {
    linalgOneThread
    randtensor X double {100000 10}; randtensor y double {100000}
} {tensor::linalg lstsq X y beta}
workload la_solve2000_threads {
    linalgDefaultThreads
    linalgSystem A 2000; randtensor b double {2000}
} {tensor::linalg solve A b x}

foreach n {500 2000} {
    row "linalg solve ${n}" la_solve$n numpy la_solve$n 1.3
    row "linalg inv ${n}" la_inv$n numpy la_inv$n 1.3
}
row "linalg eigh 500" la_eigh500 numpy la_eigh500 1.3
row "linalg svd 500" la_svd500 numpy la_svd500 1.3
row "linalg lstsq 100000x10" la_lstsq numpy la_lstsq 1.3
row "linalg solve 2000, default threads" la_solve2000_threads numpy la_solve2000 {}
