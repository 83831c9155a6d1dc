"""NumPy's side of bench/w_broadcast.tcl: a row subtracted from every row of
a 5000 x 2000 matrix, and a column dividing every column, in place (out=).
run.tcl starts this side without OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE,
which would force slower kernels."""

import numpy as np

rng = np.random.default_rng(6)


def broadcast(kind):
    x = rng.random((5000, 2000))
    if kind == "row":
        mu = rng.random(2000)
        return lambda: np.subtract(x, mu, out=x)
    c = rng.random((5000, 1)) + 1
    return lambda: np.divide(x, c, out=x)


def workloads(work):
    table = {}
    for kind in ("row", "col"):
        table["b" + kind] = (lambda k: lambda: broadcast(k))(kind)
        table["b%s@mt" % kind] = table["b" + kind]
    return table
