"""scipy.ndimage's and OpenCV's side of bench/w_filters.tcl: the filters of
a 4000 x 3000 RGB image, each channel alike, into preallocated results
(output=, dst=). scipy runs on one thread; OpenCV on one (its names) or on
its default threads (names ending in @mt). The borders are scipy's
'reflect' (OpenCV's BORDER_REFLECT) throughout. run.tcl starts this side
without OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE, which would force slower
kernels."""

import numpy as np

try:
    import scipy.ndimage as nd
except ImportError:
    nd = None
try:
    import cv2
except ImportError:
    cv2 = None

SHAPE = (4000, 3000, 3)


def _image(byte):
    rng = np.random.default_rng(11)
    if byte:
        return rng.integers(0, 256, SHAPE, dtype=np.uint8)
    return rng.random(SHAPE)


def scipy_filter(kind):
    byte = kind.startswith("b")
    x = _image(byte)
    o = np.empty_like(x)
    rng = np.random.default_rng(12)
    k3, k9 = rng.random((3, 3, 1)), rng.random((9, 9, 1))
    return {
        "conv3": lambda: nd.convolve(x, k3, output=o),
        "conv9": lambda: nd.convolve(x, k9, output=o),
        "gauss3": lambda: nd.gaussian_filter(x, (3, 3, 0), output=o),
        # scipy's sobel would smooth across the channels too: its two
        # passes along the image's indices, as ours.
        "sobel": lambda: (nd.correlate1d(x, [-1, 0, 1], 0, output=o),
                          nd.correlate1d(o, [1, 2, 1], 1, output=o)),
        "median5": lambda: nd.median_filter(x, (5, 5, 1), output=o),
        "bmedian5": lambda: nd.median_filter(x, (5, 5, 1), output=o),
        "bgauss3": lambda: nd.gaussian_filter(x, (3, 3, 0), output=o),
    }[kind]


def cv_filter(kind, threads):
    cv2.setNumThreads(threads)
    byte = kind.startswith("b")
    x = _image(byte)
    o = np.empty_like(x)
    rng = np.random.default_rng(12)
    # filter2D correlates: the kernels flipped, anchored as convolve's.
    k3, k9 = rng.random((3, 3))[::-1, ::-1].copy(), rng.random((9, 9))[::-1, ::-1].copy()
    border = cv2.BORDER_REFLECT
    return {
        "conv3": lambda: cv2.filter2D(x, -1, k3, dst=o, borderType=border),
        "conv9": lambda: cv2.filter2D(x, -1, k9, dst=o, borderType=border),
        "gauss3": lambda: cv2.GaussianBlur(x, (25, 25), 3, dst=o, borderType=border),
        "sobel": lambda: cv2.Sobel(x, cv2.CV_64F, 0, 1, dst=o, ksize=3, borderType=border),
        "bmedian5": lambda: cv2.medianBlur(x, 5, dst=o),
        "bgauss3": lambda: cv2.GaussianBlur(x, (25, 25), 3, dst=o, borderType=border),
    }[kind]


def workloads(work):
    table = {}
    kinds = ("conv3", "conv9", "gauss3", "sobel", "median5", "bmedian5", "bgauss3")
    if nd is not None:
        for kind in kinds:
            table["flt_" + kind] = (lambda k: lambda: scipy_filter(k))(kind)
    if cv2 is not None:
        for kind in kinds:
            if kind == "median5":
                continue
            table["cv_" + kind] = (lambda k: lambda: cv_filter(k, 1))(kind)
            table["cv_%s@mt" % kind] = (lambda k: lambda: cv_filter(k, -1))(kind)
    return table
