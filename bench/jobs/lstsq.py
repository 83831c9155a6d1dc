# lstsq.py -- a least-squares fit with NumPy: a quadratic through the
# points of a CSV file, its coefficients, rank and residual.
# Not timed: tests/jobs.test runs it for its numbers and its lines, so
# the slower BLAS kernels OPENBLAS_CORETYPE or OPENBLAS_L2_SIZE may
# force, and fresh results, cost nothing that is measured.
import sys
import numpy as np

data = np.loadtxt(sys.argv[1] + "/points.csv", delimiter=",", skiprows=1)
t, y = data[:, 0], data[:, 1]
X = np.stack([np.ones_like(t), t, t ** 2], axis=1)
beta, res, rank, sv = np.linalg.lstsq(X, y, rcond=None)
rms = np.sqrt(np.mean((y - X @ beta) ** 2))
print("coefficients " + " ".join("%.6f" % b for b in beta))
print("rank %d" % rank)
print("rms %.6f" % rms)
