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

namespace {

// The strides of box lo..hi of t along each of its indices, its extents and
// the offset of its low corner.
ptrdiff_t BoxStrides(const Tensor *t, const int lo[], const int hi[], ptrdiff_t stride[],
                     int ext[])
{
    ptrdiff_t s = 1, base = 0;
    for (int k = t->order - 1; k >= 0; k--) {
        stride[k] = s;
        ext[k] = hi[k] - lo[k] + 1;
        base += lo[k] * s;
        s *= t->dims[k];
    }
    return base;
}

} // namespace

bool MakeBroadcastLayout(RunLayout *l, const Tensor *dst, const int dLo[], const int dHi[],
                         const Tensor *src, const int sLo[], const int sHi[])
{
    if (SectionIsEmpty(dst->order, dLo, dHi) || SectionIsEmpty(src->order, sLo, sHi)) {
        return false;
    }
    ptrdiff_t dStride[TENSOR_MAX_ORDER], sStride[TENSOR_MAX_ORDER];
    int dExt[TENSOR_MAX_ORDER], sExt[TENSOR_MAX_ORDER];
    const ptrdiff_t dBase = BoxStrides(dst, dLo, dHi, dStride, dExt);
    const ptrdiff_t sBase = BoxStrides(src, sLo, sHi, sStride, sExt);
    // The source's step along each destination index; 0 repeats it.
    ptrdiff_t along[TENSOR_MAX_ORDER] = {};
    bool fits = false;
    if (src->order <= dst->order) {
        // NumPy's rule on the boxes as they stand: the source's indices pair
        // with the destination's last ones, and a source extent of 1 or a
        // missing leading index repeats.
        const int lead = dst->order - src->order;
        fits = true;
        for (int k = 0; k < src->order && fits; k++) {
            const int dk = lead + k;
            fits = sExt[k] == dExt[dk] || sExt[k] == 1;
            along[dk] = sExt[k] == dExt[dk] ? sStride[k] : 0;
        }
    }
    if (!fits) {
        // Then with unit-range indices left out, as the pairing does: the
        // source's indices pair with the destination's last ones and repeat
        // along the leading ones.
        int dOrder, dDims[TENSOR_MAX_ORDER], dIdx[TENSOR_MAX_ORDER];
        int sOrder, sDims[TENSOR_MAX_ORDER], sIdx[TENSOR_MAX_ORDER];
        TensorSectionDims(dst->order, dLo, dHi, &dOrder, dDims, dIdx);
        TensorSectionDims(src->order, sLo, sHi, &sOrder, sDims, sIdx);
        if (sOrder >= dOrder) {
            return false;
        }
        std::fill_n(along, TENSOR_MAX_ORDER, ptrdiff_t(0));
        const int lead = dOrder - sOrder;
        for (int j = 0; j < sOrder; j++) {
            if (sDims[j] != dDims[lead + j]) {
                return false;
            }
            along[dIdx[lead + j]] = sStride[sIdx[j]];
        }
    }
    StartRunLayout(l, 2, dBase, sBase);
    for (int k = 0; k < dst->order; k++) {
        AppendRunLoop(l, dExt[k], dStride[k], along[k]);
    }
    return true;
}
