"""NumPy's side of bench/w_perfio.tcl: binary files without a header,
numpy.fromfile and ndarray.tofile, at 10^4 to 10^7 doubles."""

import os

import numpy as np

rng = np.random.default_rng(2)


def tofile(work, n):
    a = rng.random(n)
    path = os.path.join(work, "np_tofile_%d" % n)
    return lambda: a.tofile(path)


def fromfile(work, n):
    path = os.path.join(work, "np_fromfile_%d" % n)
    rng.random(n).tofile(path)
    return lambda: np.fromfile(path)


def workloads(work):
    table = {}
    for exp in range(4, 8):
        n = 10 ** exp
        table["tofile_e%d" % exp] = (lambda n: lambda: tofile(work, n))(n)
        table["fromfile_e%d" % exp] = (lambda n: lambda: fromfile(work, n))(n)
    return table
