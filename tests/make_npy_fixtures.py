#!/usr/bin/env python3
# make_npy_fixtures.py --
#
#	Writes the .npy fixtures of npy.test into fixtures/npy/, every file by
#	numpy itself: each dtype the package reads in both byte orders, Fortran
#	order, headers of versions 2.0 and 3.0, a scalar, empty arrays, and the
#	dtypes it refuses. Run it again (python3 with numpy) after changing it.

import os
import numpy as np

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "npy")
os.makedirs(here, exist_ok=True)

values = {
    "f8": [[0.1, -2.5, 1e300], [5e-324, -0.0, 3.0]],
    "f4": [[0.5, -2.5, 3.4e38], [1e-45, -0.0, 3.0]],
    "f2": [[0.5, -2.5, 65504.0], [6e-08, -0.0, 0.1]],
    "i4": [[-2147483648, 2147483647, 0], [-1, 1, 100000]],
    "i2": [[-32768, 32767, 0], [-1, 1, 1000]],
    "i1": [[-128, 127, 0], [-1, 1, 100]],
    "u1": [[0, 255, 1], [128, 10, 13]],
    "u2": [[0, 65535, 1], [32768, 10, 13]],
    "u4": [[0, 4294967295, 1], [2147483648, 10, 13]],
    "b1": [[True, False, True], [False, False, True]],
}


def save(name, array):
    np.save(os.path.join(here, name), array, allow_pickle=True)


for code, v in values.items():
    if code in ("i1", "u1", "b1"):
        save(code, np.array(v, dtype="|" + code))
    else:
        save(code + "_le", np.array(v, dtype="<" + code))
        save(code + "_be", np.array(v, dtype=">" + code))

save("fortran_f8", np.asfortranarray(np.arange(24, dtype="<f8").reshape(2, 3, 4)))
save("fortran_i2_be", np.asfortranarray(np.array([[1, -2], [3, -4], [5, -6]], dtype=">i2")))
save("scalar", np.float64(2.5))
save("empty_f4", np.zeros((2, 0), dtype="<f4"))
save("empty_u1", np.zeros((0,), dtype="|u1"))
for version in ((2, 0), (3, 0)):
    with open(os.path.join(here, "v%d.npy" % version[0]), "wb") as f:
        np.lib.format.write_array(f, np.array(values["f8"], dtype="<f8"), version=version)

save("bad_i8", np.array([1, 2], dtype="<i8"))
save("bad_u8", np.array([1, 2], dtype="<u8"))
save("bad_c16", np.array([1 + 2j], dtype="<c16"))
save("bad_object", np.array([1, "a"], dtype=object))
save("bad_unicode", np.array(["abc"], dtype="<U3"))
save("bad_bytes", np.array([b"abc"], dtype="|S3"))
save("bad_struct", np.array([(1, 2.0)], dtype=[("a", "<i4"), ("b", "<f8")]))
save("bad_datetime", np.array(["2020-01-01"], dtype="<M8[s]"))
