"""numpy.linalg's side of bench/w_linalg.tcl: the same shapes and kinds of
matrices, one BLAS thread (run.tcl sets OPENBLAS_NUM_THREADS=1)."""

import numpy as np

rng = np.random.default_rng(17)


def system(n):
    return rng.random((n, n)) + n * np.eye(n)


def solve(n):
    a, b = system(n), rng.random(n)
    return lambda: np.linalg.solve(a, b)


def inv(n):
    a = system(n)
    return lambda: np.linalg.inv(a)


def eigh():
    r = rng.random((500, 500))
    s = r + r.T
    return lambda: np.linalg.eigh(s)


def svd():
    x = rng.random((500, 500))
    return lambda: np.linalg.svd(x)


def lstsq():
    x, y = rng.random((100000, 10)), rng.random(100000)
    return lambda: np.linalg.lstsq(x, y, rcond=None)


def workloads(work):
    return {
        "la_solve500": lambda: solve(500),
        "la_solve2000": lambda: solve(2000),
        "la_inv500": lambda: inv(500),
        "la_inv2000": lambda: inv(2000),
        "la_eigh500": eigh,
        "la_svd500": svd,
        "la_lstsq": lstsq,
    }
