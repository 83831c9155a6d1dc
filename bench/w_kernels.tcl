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

# Every layout of the pair product: the transposes through multensor's
# index pairs and through tensor::expr's index names, matrix-vector both
# ways, and the long sums (a dot product, X'y and X'X of a tall X) in both
# summation modes. The ordered long sums are measured against their floor,
# the same sums in index order by a plain C loop (bench/floor.c).
foreach n {256 1024} {
    set make "
        randtensor A double {$n $n}; randtensor B double {$n $n}
        tensor::create P -size {$n $n}
    "
    foreach {layout pair expr} {
        AtB {0 0} {P(i,k) = A(j,i)*B(j,k)}
        ABt {1 1} {P(i,k) = A(i,j)*B(k,j)}
        AtBt {0 1} {P(i,k) = A(j,i)*B(k,j)}
    } {
        foreach {threads tag} [list 1 1t $::defaultThreads mt] {
            workload klay_${layout}${n}_$tag "tensor::config -threads $threads; $make" \
                "P = multensor A B {$pair}"
            workload klayx_${layout}${n}_$tag "tensor::config -threads $threads; $make" \
                [list tensor::expr $expr]
        }
        row "multensor $layout n=$n, 1 thread" klay_${layout}${n}_1t numpy klay_$layout$n 1.1
        row "expr $layout n=$n, 1 thread" klayx_${layout}${n}_1t numpy klay_$layout$n 1.1
        row "multensor $layout n=$n, $::defaultThreads threads" klay_${layout}${n}_mt numpy \
            klay_$layout$n@mt 1.1
        row "expr $layout n=$n, $::defaultThreads threads" klayx_${layout}${n}_mt numpy \
            klay_$layout$n@mt 1.1
    }
}

set make {
    tensor::create A -size {4000 4000}; A = random uniform
    tensor::create x -size {4000}; x = random uniform
    tensor::create y -size {4000}
}
foreach {threads tag} [list 1 1t $::defaultThreads mt] {
    workload kmv_Ax_$tag "tensor::config -threads $threads; $make" {y = multensor A x {1 0}}
    workload kmv_xA_$tag "tensor::config -threads $threads; $make" {y = multensor x A {0 0}}
}
foreach {kind label} {Ax A·x xA x·A} {
    row "$label 4000, 1 thread" kmv_${kind}_1t numpy kmv_$kind 1.1
    row "$label 4000, $::defaultThreads threads" kmv_${kind}_mt numpy kmv_$kind@mt 1.1
}

set make {
    tensor::create X -size {1000000 10}; X = random uniform
    tensor::create v -size {1000000}; v = random uniform
    tensor::create y -size {1000000}; y = random uniform
    tensor::create d -size {}; tensor::create r -size {10}; tensor::create G -size {10 10}
}
foreach mode {ordered blocked} {
    foreach {threads tag} [list 1 1t $::defaultThreads mt] {
        set setup "tensor::config -threads $threads -summation $mode; $make"
        workload ksum_dot_${mode}_$tag $setup {d = multensor v y {0 0}}
        workload ksum_xty_${mode}_$tag $setup {r = multensor X y {0 0}}
        workload ksum_xtx_${mode}_$tag $setup {G = multensor X X {0 0}}
        workload ksum_xtxe_${mode}_$tag $setup {tensor::expr {G(j,k) = X(i,j)*X(i,k)}}
    }
}
workload floor_dot {floor::sums 1000000 1} {floor::dot}
workload floor_xty {floor::sums 1000000 10} {floor::xty}
foreach {kind label} {dot "dot 1e6" xty "X'y 1e6x10"} {
    row "$label ordered vs floor" ksum_${kind}_ordered_1t floor floor_$kind 1.3
}
foreach {kind label} {dot "dot 1e6" xty "X'y 1e6x10" xtx "X'X 1e6x10" xtxe "expr X'X 1e6x10"} {
    regsub e$ $kind {} np
    foreach mode {ordered blocked} {
        set goal [expr {$mode eq "blocked" ? 1.1 : {}}]
        row "$label $mode, 1 thread" ksum_${kind}_${mode}_1t numpy ksum_$np $goal
        row "$label $mode, $::defaultThreads threads" ksum_${kind}_${mode}_mt numpy \
            ksum_$np@mt $goal
    }
}
