# image.py -- the image pipeline with NumPy and Pillow: a colour PNG to
# grey levels, its range and bright pixels, a crop turned upside down and
# saved as a PNG.
# Not timed: tests/jobs.test runs it for its numbers and its lines, so
# the slower BLAS kernels OPENBLAS_CORETYPE or OPENBLAS_L2_SIZE may
# force, and fresh results, cost nothing that is measured.
import sys
import numpy as np
from PIL import Image

folder = sys.argv[1]
img = np.asarray(Image.open(folder + "/scene.png")).astype(np.float64)
grey = img.mean(axis=2) / 255
print("size %d %d" % grey.shape)
print("range %.6f %.6f" % (grey.min(), grey.max()))
print("bright %d" % (grey > 0.8).sum())
crop = grey[10:-10, 5:-5]
flipped = crop[::-1, :]
print("crop %d %d mean %.6f" % (crop.shape + (crop.mean(),)))
out = (flipped * 255).astype(np.uint8)
Image.fromarray(out).save(folder + "/out_np.png")
print("saved %d" % out.astype(np.int64).sum())
