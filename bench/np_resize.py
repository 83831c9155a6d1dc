"""OpenCV's side of bench/w_resize.tcl: cv2.resize of a 3000 x 4000 RGB
image of doubles and of bytes by 0.5 and by 2, bilinear (INTER_LINEAR)
and area (INTER_AREA), into a preallocated result (dst=), on one thread
(cv2.setNumThreads(1)) or on OpenCV's default threads for the names
ending in "@mt"; and scipy.ndimage.zoom of the double image, order 1,
into a preallocated output. Where cv2 or scipy is missing the names are
left out, and run.tcl shows those rows without a baseline. run.tcl starts
this side without OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE, which would
force slower kernels."""

import numpy as np

try:
    import cv2
except ImportError:
    cv2 = None
try:
    import scipy.ndimage as ndimage
except ImportError:
    ndimage = None

rng = np.random.default_rng(9)


def _image(dtype):
    if dtype == "double":
        return rng.random((3000, 4000, 3))
    return rng.integers(0, 256, (3000, 4000, 3)).astype(np.uint8)


def resize(dtype, method, how, threads):
    a = _image(dtype)
    f = 0.5 if how == "half" else 2.0
    out = np.empty((int(3000 * f), int(4000 * f), 3), a.dtype)
    interp = cv2.INTER_LINEAR if method == "bilinear" else cv2.INTER_AREA
    cv2.setNumThreads(threads)
    return lambda: cv2.resize(a, None, fx=f, fy=f, interpolation=interp, dst=out)


def zoom(how):
    a = _image("double")
    f = 0.5 if how == "half" else 2.0
    out = np.empty((int(3000 * f), int(4000 * f), 3))
    return lambda: ndimage.zoom(a, (f, f, 1), order=1, output=out, grid_mode=True,
                                mode="nearest")


def workloads(work):
    table = {}
    if cv2 is not None:
        default = cv2.getNumThreads()
        for dtype in ("double", "byte"):
            for method in ("bilinear", "area"):
                for how in ("half", "twice"):
                    name = "rz_%s_%s_%s" % (dtype, method, how)
                    table[name] = (lambda d, m, h: lambda: resize(d, m, h, 1))(dtype, method, how)
                    table[name + "@mt"] = (lambda d, m, h: lambda: resize(d, m, h, default))(
                        dtype, method, how)
    if ndimage is not None:
        for how in ("half", "twice"):
            table["rzoom_" + how] = (lambda h: lambda: zoom(h))(how)
    return table
