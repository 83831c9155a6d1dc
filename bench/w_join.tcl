# w_join.tcl --
#
#	Joining: concatenating two halves of 10^7 doubles along each index of a
#	matrix, and stacking them, on one thread and on the default threads,
#	against NumPy's concatenate and stack. Sourced by run.tcl.

set make {
    tensor::create A -size {2500 2000}; A = random uniform
    tensor::create B -size {2500 2000}; B = random uniform
    tensor::create R0 -size {5000 2000}
    tensor::create R1 -size {2500 4000}
    tensor::create S -size {2 2500 2000}
}
foreach {threads tag} [list 1 1t $::defaultThreads mt] {
    workload jcat0_$tag "tensor::config -threads $threads; $make" {R0 = concat 0 A B}
    workload jcat1_$tag "tensor::config -threads $threads; $make" {R1 = concat 1 A B}
    workload jstack_$tag "tensor::config -threads $threads; $make" {S = stack 0 A B}
}
foreach {kind label} {cat0 "concat index 0" cat1 "concat index 1" stack "stack"} {
    row "$label 1e7, 1 thread" j${kind}_1t numpy j$kind 1.2
    row "$label 1e7, $::defaultThreads threads" j${kind}_mt numpy j$kind@mt 1.0
}
