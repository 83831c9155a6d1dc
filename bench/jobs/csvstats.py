# csvstats.py -- column statistics of a CSV file with NumPy: for each named
# column its mean, standard deviation, extremes and median.
# Not timed: tests/jobs.test runs it for its numbers and its lines, so
# the slower BLAS kernels OPENBLAS_CORETYPE or OPENBLAS_L2_SIZE may
# force, and fresh results, cost nothing that is measured.
import sys
import numpy as np

path = sys.argv[1] + "/table.csv"
with open(path) as f:
    names = f.readline().strip().split(",")
data = np.loadtxt(path, delimiter=",", skiprows=1)
stats = [data.mean(axis=0), data.std(axis=0), data.min(axis=0),
         data.max(axis=0), np.median(data, axis=0)]
for j, name in enumerate(names):
    print(name, " ".join("%.6f" % s[j] for s in stats))
