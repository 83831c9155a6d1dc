#!/usr/bin/env python3
"""NumPy's side of the benchmark suite.

Usage: numpy_bench.py WORKDIR NAME...

Prints one line "NAME MEDIAN_US" per workload: the median over several
repetitions of the mean time of one call, in microseconds. The shapes and
data match the Tcl side in run.tcl; run single-threaded
(OPENBLAS_NUM_THREADS=1), which run.tcl arranges, or with NumPy's default
threads for the names ending in "@mt"; run.tcl also removes
OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE from this side's environment, since
they force slower kernels. First prints "@blas KERNEL": the
BLAS, its version, the kernel it chose and its threads, as threadpoolctl
reports them (python3-threadpoolctl), so that a run shows which kernel the
NumPy side measured. Results go into preallocated outputs where NumPy
allows it, as a user timing NumPy at its best would write them.
"""

import os
import sys
import timeit

import numpy as np

rng = np.random.default_rng(1)


def rand(*shape):
    return rng.random(shape)


def matmul(n):
    a, b, c = rand(n, n), rand(n, n), np.empty((n, n))
    return lambda: np.matmul(a, b, out=c)


def einsum(n):
    a, b = rand(n, n), rand(n, n)
    return lambda: np.einsum("ij,jk->ik", a, b)


def tensordot():
    a, b = rand(32, 32, 32), rand(32, 32, 32)
    return lambda: np.tensordot(a, b, axes=([1, 2], [0, 1]))


def matvec():
    m, x, y = rand(2000, 2000), rand(2000), np.empty(2000)
    return lambda: np.matmul(m, x, out=y)


def outer():
    x, y, o = rand(2000), rand(2000), np.empty((2000, 2000))
    return lambda: np.outer(x, y, out=o)


def add_transpose():
    m, n, p = rand(2000, 2000), rand(2000, 2000), np.empty((2000, 2000))

    def run():
        p[...] = m + n.T
    return run


# Elementwise workloads: a 1000 x 10000 matrix (10^7 doubles), whole or the
# cross-section of rows 0..998 and columns 1..9998.
SECTION = (slice(0, 999), slice(1, 9999))


def elementwise(kind, section):
    a, b = rand(1000, 10000), rand(1000, 10000)
    ta = a[SECTION] if section else a
    tb = b[SECTION] if section else b

    def add_scalar():
        ta.__iadd__(1.5)

    def mul_scalar():
        ta.__imul__(1.0000001)

    def add_tensor():
        ta.__iadd__(tb)

    def assign_tensor():
        ta[...] = tb
    return {"add_scalar": add_scalar, "mul_scalar": mul_scalar,
            "add_tensor": add_tensor, "assign_tensor": assign_tensor}[kind]


def list_to_array():
    lst = rand(1000, 1000).tolist()
    return lambda: np.array(lst)


def array_to_list():
    a = rand(1000, 1000)
    return lambda: a.tolist()


def save_binary(work):
    a = rand(10 ** 7)
    path = os.path.join(work, "np_bin.npy")
    return lambda: np.save(path, a)


def load_binary(work):
    path = os.path.join(work, "np_bin_r.npy")
    np.save(path, rand(10 ** 7))
    return lambda: np.load(path)


def save_text(work):
    a = rand(10 ** 6)
    path = os.path.join(work, "np_txt.txt")
    return lambda: np.savetxt(path, a)


def load_text(work):
    path = os.path.join(work, "np_txt_r.txt")
    np.savetxt(path, rand(10 ** 6))
    return lambda: np.loadtxt(path)


def small_statement():
    a, b, c = rand(3), rand(3), np.empty(3)

    def run():
        c[...] = a + b
    return run


def workloads(work):
    table = {
        "mm512": lambda: matmul(512),
        "mm64": lambda: matmul(64),
        "einsum512": lambda: einsum(512),
        "einsum64": lambda: einsum(64),
        "tdot32": tensordot,
        "matvec2000": matvec,
        "outer2000": outer,
        "addT2000": add_transpose,
        "list_get": list_to_array,
        "list_put": array_to_list,
        "bin_write": lambda: save_binary(work),
        "bin_read": lambda: load_binary(work),
        "txt_write": lambda: save_text(work),
        "txt_read": lambda: load_text(work),
        "small_expr": small_statement,
    }
    for kind in ("add_scalar", "mul_scalar", "add_tensor", "assign_tensor"):
        table[kind] = (lambda k: lambda: elementwise(k, False))(kind)
        table[kind + "_sec"] = (lambda k: lambda: elementwise(k, True))(kind)
    # Each area's own workloads: bench/np_AREA.py defines workloads(work),
    # a dict of the same form.
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, here)
    for f in sorted(os.listdir(here)):
        if f.startswith("np_") and f.endswith(".py"):
            table.update(__import__(f[:-3]).workloads(work))
    return table


def median_us(fn, repeat=5, min_time=0.2):
    fn()
    number = 1
    while True:
        t = timeit.timeit(fn, number=number)
        if t >= min_time / 4 or number >= 1 << 20:
            break
        number *= 4
    number = max(1, int(number * (min_time / max(t, 1e-9))))
    times = sorted(timeit.repeat(fn, number=number, repeat=repeat))
    return times[len(times) // 2] / number * 1e6


def blas_kernel():
    """The BLAS NumPy calls, as one word: api-version/kernel/threads."""
    try:
        from threadpoolctl import threadpool_info
    except ImportError:
        return "threadpoolctl-missing"
    found = [i for i in threadpool_info() if i.get("user_api") == "blas"]
    if not found:
        return "no-blas-found"
    i = found[0]
    return "%s-%s/%s/%s-threads" % (i.get("internal_api"), i.get("version"),
                                    i.get("architecture"), i.get("num_threads"))


def main():
    work, names = sys.argv[1], sys.argv[2:]
    kernel = blas_kernel()
    print("@blas", kernel, flush=True)
    print("numpy side: BLAS " + kernel, file=sys.stderr, flush=True)
    table = workloads(work)
    for name in names:
        if name not in table:
            print(name, "unknown", flush=True)
            continue
        fn = table[name]()
        print(name, "%.3f" % median_us(fn), flush=True)


if __name__ == "__main__":
    main()
