# np_exchange.py --
#
#	NumPy's side of bench/w_exchange.tcl: numpy.save and numpy.load of
#	10^7 doubles, numpy.loadtxt and numpy.savetxt of 250000 x 4 doubles
#	written as their shortest text (repr), as the csv format writes them.

import os

import numpy as np


def _rand(*shape):
    return np.random.default_rng(1).random(shape)


def save_npy(work):
    a = _rand(10 ** 7)
    path = os.path.join(work, "np_npy.npy")
    return lambda: np.save(path, a)


def load_npy(work):
    path = os.path.join(work, "np_npy_r.npy")
    np.save(path, _rand(10 ** 7))
    return lambda: np.load(path)


def load_csv(work):
    path = os.path.join(work, "np_csv_r.csv")
    np.savetxt(path, _rand(250000, 4), delimiter=",", fmt="%r")
    return lambda: np.loadtxt(path, delimiter=",")


def save_csv(work):
    a = _rand(250000, 4)
    path = os.path.join(work, "np_csv.csv")
    return lambda: np.savetxt(path, a, delimiter=",", fmt="%r")


def workloads(work):
    return {
        "npy_write": lambda: save_npy(work),
        "npy_read": lambda: load_npy(work),
        "csv_read": lambda: load_csv(work),
        "csv_write": lambda: save_csv(work),
    }
