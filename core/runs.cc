// runs.cc --
//
//	The run layouts of boxes of tensors, whose walks runs.h holds.

#include "runs.h"

void AppendRunLoop(RunLayout *l, ptrdiff_t ext, ptrdiff_t stride0, ptrdiff_t stride1)
{
    if (ext == 1) {
        return;
    }
    if (l->n > 0) {
        int p = l->n - 1;
        if (l->stride[0][p] == stride0 * ext &&
            (l->nBoxes < 2 || l->stride[1][p] == stride1 * ext)) {
            l->ext[p] *= ext;
            l->stride[0][p] = stride0;
            l->stride[1][p] = stride1;
            return;
        }
    }
    l->ext[l->n] = ext;
    l->stride[0][l->n] = stride0;
    l->stride[1][l->n] = stride1;
    l->n++;
}

void MakeRunLayout(RunLayout *l, int nBoxes, const Tensor *const tensors[],
                   const int *const lo[], const int *const hi[])
{
    ptrdiff_t strides[2][TENSOR_MAX_ORDER];
    int eff[2][TENSOR_MAX_ORDER];
    ptrdiff_t base[2] = {0, 0};
    int nEff = 0;
    for (int b = 0; b < nBoxes; b++) {
        const Tensor *t = tensors[b];
        ptrdiff_t s = 1;
        for (int k = t->order - 1; k >= 0; k--) {
            strides[b][k] = s;
            s *= t->dims[k];
        }
        int c = 0;
        for (int k = 0; k < t->order; k++) {
            base[b] += lo[b][k] * strides[b][k];
            if (hi[b][k] > lo[b][k]) {
                eff[b][c++] = k;
            }
        }
        nEff = c;
    }
    StartRunLayout(l, nBoxes, base[0], base[1]);
    for (int j = 0; j < nEff; j++) {
        int k0 = eff[0][j];
        AppendRunLoop(l, hi[0][k0] - lo[0][k0] + 1, strides[0][k0],
                      nBoxes > 1 ? strides[1][eff[1][j]] : 0);
    }
}
