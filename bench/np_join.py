"""NumPy's side of bench/w_join.tcl: concatenate along each index of two
2500 x 2000 matrices, and stack, each into a preallocated result (out=),
NumPy at its best. run.tcl starts this side without OPENBLAS_CORETYPE and
OPENBLAS_L2_SIZE, which would force slower kernels."""

import numpy as np

rng = np.random.default_rng(5)


def join(kind):
    a, b = rng.random((2500, 2000)), rng.random((2500, 2000))
    if kind == "cat0":
        c = np.empty((5000, 2000))
        return lambda: np.concatenate((a, b), axis=0, out=c)
    if kind == "cat1":
        c = np.empty((2500, 4000))
        return lambda: np.concatenate((a, b), axis=1, out=c)
    c = np.empty((2, 2500, 2000))
    return lambda: np.stack((a, b), axis=0, out=c)


def workloads(work):
    table = {}
    for kind in ("cat0", "cat1", "stack"):
        table["j" + kind] = (lambda k: lambda: join(k))(kind)
        table["j%s@mt" % kind] = table["j" + kind]
    return table
