"""NumPy's side of bench/w_numerics.tcl: reductions along an axis, the
PCG64 generator's uniform and normal doubles, sin, sqrt and floor."""

import numpy as np


def reduce(fn, axis):
    a = np.random.default_rng(1).random((2000, 2000))
    f = getattr(np, fn)
    return lambda: f(a, axis=axis)


def reduce_mean0():
    a = np.random.default_rng(1).random((1000000, 4))
    return lambda: np.mean(a, axis=0)


def random(kind):
    g = np.random.Generator(np.random.PCG64(1))
    f = g.random if kind == "uniform" else g.standard_normal
    return lambda: f(10000000)


def apply_sin():
    a = np.random.default_rng(1).uniform(-10, 10, 10000000)
    return lambda: np.sin(a, out=a)


def apply_fn(name):
    a = np.random.default_rng(1).uniform(0, 10, 10000000)
    f = getattr(np, name)
    return lambda: f(a, out=a)


def workloads(work):
    table = {
        "reduce_mean0": reduce_mean0,
        "random_uniform": lambda: random("uniform"),
        "random_normal": lambda: random("normal"),
        "apply_sin": apply_sin,
        "apply_sqrt": lambda: apply_fn("sqrt"),
        "apply_floor": lambda: apply_fn("floor"),
    }
    for axis in (0, 1):
        for fn in ("sum", "max"):
            table["reduce_%s%d" % (fn, axis)] = (lambda f, x: lambda: reduce(f, x))(fn, axis)
    return table
