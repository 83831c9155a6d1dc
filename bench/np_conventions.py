"""NumPy's side of bench/w_conventions.tcl."""

import numpy as np


def workloads(work):
    rng = np.random.default_rng(1)

    def quot256():
        a, b = rng.random((256, 256)), rng.random((256, 256))
        # P[i,k] = sum over j of A[i,j] / B[j,k], summed in j's order.
        return lambda: (a[:, :, None] / b[None, :, :]).sum(axis=1)

    return {"quot256": quot256}
