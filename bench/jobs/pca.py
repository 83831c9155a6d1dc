# pca.py -- a principal component analysis with NumPy: the variances along
# the components of a data matrix, the share each explains, and the spread
# of the samples along the first two.
# Not timed: tests/jobs.test runs it for its numbers and its lines, so
# the slower BLAS kernels OPENBLAS_CORETYPE or OPENBLAS_L2_SIZE may
# force, and fresh results, cost nothing that is measured.
import sys
import numpy as np

X = np.loadtxt(sys.argv[1] + "/samples.csv", delimiter=",")
Xc = X - X.mean(axis=0)
cov = Xc.T @ Xc / (len(X) - 1)
w, V = np.linalg.eigh(cov)
w, V = w[::-1], V[:, ::-1]
scores = Xc @ V[:, :2]
print("variances " + " ".join("%.6f" % v for v in w))
print("explained " + " ".join("%.4f" % v for v in w / w.sum()))
print("spread %.6f %.6f" % tuple(scores.std(axis=0)))
