"""NumPy's side of bench/w_kernels.tcl: A @ B for n = 16..2048 and
a += 1.5, a += b over 10^3..10^8 doubles. run.tcl runs the names ending in
"@mt" in a NumPy with its default threads, the others single-threaded."""

import numpy as np

rng = np.random.default_rng(2)


def matmul(n):
    a, b = rng.random((n, n)), rng.random((n, n))
    return lambda: a @ b


def add(n, tensor):
    a = np.full(n, 0.5)
    b = np.full(n, 0.25)
    if tensor:
        def run():
            a.__iadd__(b)
    else:
        def run():
            a.__iadd__(1.5)
    return run


def workloads(work):
    table = {}
    for n in (16, 32, 64, 128, 256, 512, 1024, 2048):
        table["kmm%d" % n] = (lambda n: lambda: matmul(n))(n)
        table["kmm%d@mt" % n] = table["kmm%d" % n]
    for e in range(3, 9):
        table["kadd_scalar%d" % e] = (lambda n: lambda: add(n, False))(10 ** e)
        table["kadd_tensor%d" % e] = (lambda n: lambda: add(n, True))(10 ** e)
    return table
