"""NumPy's side of bench/w_toolbox.tcl: sort (NumPy's default kind, its
fastest), median, cumsum and a histogram of 100 equal bins, each of 10^7
normal doubles; median and cumsum write into preallocated results (sort
and histogram have no out=). run.tcl starts this side without
OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE, which would force slower kernels."""

import numpy as np

rng = np.random.default_rng(3)


def toolbox(kind):
    x = rng.standard_normal(10000000)
    if kind == "sort":
        return lambda: np.sort(x)
    if kind == "median":
        m = np.empty(())
        return lambda: np.median(x, out=m)
    if kind == "cumsum":
        c = np.empty(10000000)
        return lambda: np.cumsum(x, out=c)
    return lambda: np.histogram(x, 100)


def workloads(work):
    table = {}
    for kind in ("sort", "median", "cumsum", "hist"):
        table["t" + kind] = (lambda k: lambda: toolbox(k))(kind)
        table["t%s@mt" % kind] = table["t" + kind]
    return table
