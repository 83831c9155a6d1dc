"""NumPy's side of bench/w_join.tcl: concatenate along each index of two
2500 x 2000 matrices, and stack. Each makes its result anew, as the
package's operand does before the target takes its storage."""

import numpy as np

rng = np.random.default_rng(5)


def join(kind):
    a, b = rng.random((2500, 2000)), rng.random((2500, 2000))
    if kind == "cat0":
        return lambda: np.concatenate((a, b), axis=0)
    if kind == "cat1":
        return lambda: np.concatenate((a, b), axis=1)
    return lambda: np.stack((a, b), axis=0)


def workloads(work):
    table = {}
    for kind in ("cat0", "cat1", "stack"):
        table["j" + kind] = (lambda k: lambda: join(k))(kind)
        table["j%s@mt" % kind] = table["j" + kind]
    return table
