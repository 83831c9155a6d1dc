# w_numerics.tcl --
#
#	Reductions, random tensors and apply, against NumPy's sum, max, mean,
#	Generator(PCG64).random and standard_normal, sin, sqrt and floor.
#	Sourced by run.tcl.

foreach idx {0 1} {
    foreach fn {sum max} {
        workload reduce_${fn}$idx "
            randtensor A double {2000 2000}
            tensor::create r -size {2000}
        " "r = reduce $fn A {$idx}"
    }
}
workload reduce_mean0 {
    tensor::create A -size {1000000 4}
    tensor::config -seed 1
    A = random uniform
    tensor::create r -size {4}
} {r = reduce mean A {0}}
workload random_uniform {
    tensor::create t -size {10000000}
} {t = random uniform}
workload random_normal {
    tensor::create t -size {10000000}
} {t = random normal}
workload apply_sin {
    tensor::create t -size {10000000}
    tensor::config -seed 1
    t = random uniform -10 10
} {t apply sin}
foreach fn {sqrt floor} {
    workload apply_$fn {
        tensor::create t -size {10000000}
        tensor::config -seed 1
        t = random uniform 0 10
    } "t apply $fn"
}

foreach idx {0 1} {
    foreach fn {sum max} {
        row "reduce $fn {$idx} 2000x2000" reduce_${fn}$idx numpy reduce_${fn}$idx 1.2
    }
}
row "reduce mean {0} 1e6x4" reduce_mean0 numpy reduce_mean0 1.2
row "random uniform 1e7" random_uniform numpy random_uniform 1.2
row "random normal 1e7" random_normal numpy random_normal 1.2
row "apply sin 1e7" apply_sin numpy apply_sin 1.2
row "apply sqrt 1e7" apply_sqrt numpy apply_sqrt 1.2
row "apply floor 1e7" apply_floor numpy apply_floor 1.2
