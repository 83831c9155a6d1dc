# w_kernels.tcl --
#
#	The kernels' workloads: dense products of n = 16..2048 and elementwise
#	arithmetic over 10^3..10^8 doubles, on one thread and on the default
#	threads, against NumPy single-threaded (name) and with its default
#	threads (name@mt). Sourced by run.tcl.

foreach n {16 32 64 128 256 512 1024 2048} {
    set make "
        randtensor A double {$n $n}; randtensor B double {$n $n}
        tensor::create P -size {$n $n}
    "
    foreach {threads tag} [list 1 1t $::defaultThreads mt] {
        workload kmm_multensor${n}_$tag "tensor::config -threads $threads; $make" \
            {P = multensor A B {1 0}}
        workload kmm_expr${n}_$tag "tensor::config -threads $threads; $make" \
            {tensor::expr {P(i,k) = A(i,j)*B(j,k)}}
    }
    set goal [expr {$n in {512 2048} ? 1.1 : $n == 64 ? 1.5 : {}}]
    row "multensor n=$n, 1 thread" kmm_multensor${n}_1t numpy kmm$n $goal
    row "expr product n=$n, 1 thread" kmm_expr${n}_1t numpy kmm$n $goal
    row "multensor n=$n, $::defaultThreads threads" kmm_multensor${n}_mt numpy kmm$n@mt $goal
    row "expr product n=$n, $::defaultThreads threads" kmm_expr${n}_mt numpy kmm$n@mt $goal
}

foreach e {3 4 5 6 7 8} {
    set n [expr {10 ** $e}]
    set make "tensor::create a -size $n; tensor::create b -size $n; a = scalar 0.5; b = scalar 0.25"
    foreach {threads tag} [list 1 1t $::defaultThreads mt] {
        workload kadd_scalar${e}_$tag "tensor::config -threads $threads; $make" \
            {a += scalar 1.5}
        workload kadd_tensor${e}_$tag "tensor::config -threads $threads; $make" \
            {a += tensor b}
    }
    set goal [expr {$e >= 7 ? 0.6 : {}}]
    foreach kind {scalar tensor} {
        row "+= $kind 1e$e, 1 thread" kadd_${kind}${e}_1t numpy kadd_$kind$e {}
        row "+= $kind 1e$e, $::defaultThreads threads" kadd_${kind}${e}_mt numpy \
            kadd_$kind$e $goal
    }
}
