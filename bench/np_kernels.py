"""NumPy's side of bench/w_kernels.tcl: A @ B for n = 16..2048, the
transposed layouts, matrix-vector both ways, the long sums (x . y, X'y,
X'X) and a += 1.5, a += b over 10^3..10^8 doubles, each product written
into a preallocated result. run.tcl runs the names ending in "@mt" in a
NumPy with its default threads, the others single-threaded, and each
without OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE, which force slower
kernels."""

import numpy as np

rng = np.random.default_rng(2)


def matmul(n):
    a, b, c = rng.random((n, n)), rng.random((n, n)), np.empty((n, n))
    return lambda: np.matmul(a, b, out=c)


def layout(kind, n):
    a, b, c = rng.random((n, n)), rng.random((n, n)), np.empty((n, n))
    at = a.T if kind in ("AtB", "AtBt") else a
    bt = b.T if kind in ("ABt", "AtBt") else b
    return lambda: np.matmul(at, bt, out=c)


def matvec(kind):
    a, x, y = rng.random((4000, 4000)), rng.random(4000), np.empty(4000)
    if kind == "Ax":
        return lambda: np.matmul(a, x, out=y)
    return lambda: np.matmul(x, a, out=y)


def long_sum(kind):
    x, y = rng.random((1000000, 10)), rng.random(1000000)
    v = rng.random(1000000)
    if kind == "dot":
        return lambda: np.dot(v, y)
    if kind == "xty":
        r = np.empty(10)
        return lambda: np.matmul(x.T, y, out=r)
    g = np.empty((10, 10))
    return lambda: np.matmul(x.T, x, out=g)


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
    for n in (256, 1024):
        for kind in ("AtB", "ABt", "AtBt"):
            name = "klay_%s%d" % (kind, n)
            table[name] = (lambda k, n: lambda: layout(k, n))(kind, n)
            table[name + "@mt"] = table[name]
    for kind in ("Ax", "xA"):
        table["kmv_" + kind] = (lambda k: lambda: matvec(k))(kind)
        table["kmv_%s@mt" % kind] = table["kmv_" + kind]
    for kind in ("dot", "xty", "xtx"):
        table["ksum_" + kind] = (lambda k: lambda: long_sum(k))(kind)
        table["ksum_%s@mt" % kind] = table["ksum_" + kind]
    for e in range(3, 9):
        table["kadd_scalar%d" % e] = (lambda n: lambda: add(n, False))(10 ** e)
        table["kadd_tensor%d" % e] = (lambda n: lambda: add(n, True))(10 ** e)
    return table
