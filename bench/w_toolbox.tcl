# w_toolbox.tcl --
#
#	The toolbox on 10^7 doubles: a stable sort, the median, a running
#	sum and a histogram of 100 equal bins, on one thread and on the
#	default threads, against NumPy's sort, median, cumsum (into a
#	preallocated result) and histogram. Concatenation is w_join.tcl's.
#	Sourced by run.tcl.

set make {
    tensor::config -seed 3
    tensor::create X -size 10000000; X = random normal
    tensor::create R -size 10000000
    tensor::create M -size {}
    tensor::create H -type int -size 100
}
foreach {threads tag} [list 1 1t $::defaultThreads mt] {
    workload tsort_$tag "tensor::config -threads $threads; $make" {R = sort X {0}}
    workload tmedian_$tag "tensor::config -threads $threads; $make" {M = reduce median X {0}}
    workload tcumsum_$tag "tensor::config -threads $threads; $make" {R = cumsum X {0}}
    workload thist_$tag "tensor::config -threads $threads; $make" {H = histogram X 100}
}
foreach {kind label} {sort "sort" median "reduce median" cumsum "cumsum" hist "histogram 100 bins"} {
    row "$label 1e7, 1 thread" t${kind}_1t numpy t$kind 1.2
    row "$label 1e7, $::defaultThreads threads" t${kind}_mt numpy t$kind@mt 1.0
}
