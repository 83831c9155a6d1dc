// runs.h --
//
//	Boxes of tensors walked as runs of equally spaced elements instead of
//	one element at a time, on the calling thread or on the worker threads.
//	A walk visits the same elements in the same row-major order as the
//	element-by-element definition it replaces.

#ifndef TENSOR_RUNS_H
#define TENSOR_RUNS_H

#include "tensorInt.h"
#include "parallel.h"

// One or two boxes of equal effective shape, as nested loops: ext[0] is the
// outermost extent and ext[n-1] the run length; stride[t][k] is the step of
// box t (in elements) along loop k. Indices fixed to one value are dropped
// and loops that continue one another in memory (for every box) merged, so
// a whole tensor is a single run.
struct RunLayout {
    int n;
    int nBoxes;
    ptrdiff_t base[2];
    ptrdiff_t ext[TENSOR_MAX_ORDER];
    ptrdiff_t stride[2][TENSOR_MAX_ORDER];
};

// Builds the layout of box lo..hi of each tensor; the boxes must be non-empty
// and of equal effective shape (checked by the caller).
void MakeRunLayout(RunLayout *layout, int nBoxes, const Tensor *const tensors[],
                   const int *const lo[], const int *const hi[]) TENSOR_HIDDEN;

// The layout of a source box repeated over a destination box, by NumPy's
// rule: the source's indices pair with the destination's last ones, and a
// source extent of 1 or a missing leading index repeats; failing that, the
// same with the unit-range indices of both boxes left out. Loop 0 is the
// destination's, loop 1 the source's (of step 0 where it repeats). False
// when the shapes do not broadcast so, or a box is empty.
bool MakeBroadcastLayout(RunLayout *layout, const Tensor *dst, const int dLo[],
                         const int dHi[], const Tensor *src, const int sLo[],
                         const int sHi[]) TENSOR_HIDDEN;

// Starts an empty layout (one run of one element) at the given bases.
inline void StartRunLayout(RunLayout *l, int nBoxes, ptrdiff_t base0, ptrdiff_t base1)
{
    l->n = 0;
    l->nBoxes = nBoxes;
    l->base[0] = base0;
    l->base[1] = base1;
}

// Adds an inner loop of ext steps, merged with the loop outside it when
// that one steps over exactly one run of it in both boxes. Loops of one
// step are left out.
void AppendRunLoop(RunLayout *l, ptrdiff_t ext, ptrdiff_t stride0, ptrdiff_t stride1) TENSOR_HIDDEN;

// Calls fn(off0, off1, len, step0, step1) for every run of the layout, in
// row-major order of the boxes; offsets and steps are in elements.
template <typename Fn>
void ForEachRun(const RunLayout &l, Fn &&fn)
{
    int outer = l.n - 1;
    ptrdiff_t len = l.n > 0 ? l.ext[l.n - 1] : 1;
    ptrdiff_t step0 = l.n > 0 ? l.stride[0][l.n - 1] : 0;
    ptrdiff_t step1 = l.n > 0 ? l.stride[1][l.n - 1] : 0;
    ptrdiff_t idx[TENSOR_MAX_ORDER] = {};
    ptrdiff_t off0 = l.base[0], off1 = l.base[1];
    for (;;) {
        fn(off0, off1, len, step0, step1);
        int k = outer - 1;
        for (; k >= 0; k--) {
            if (++idx[k] < l.ext[k]) {
                off0 += l.stride[0][k];
                off1 += l.stride[1][k];
                break;
            }
            off0 -= (l.ext[k] - 1) * l.stride[0][k];
            off1 -= (l.ext[k] - 1) * l.stride[1][k];
            idx[k] = 0;
        }
        if (k < 0) {
            return;
        }
    }
}

// Elements below which a walk of runs stays on the calling thread.
constexpr int64_t kRunGrain = int64_t(1) << 19;

// ForEachRun over the worker threads for large layouts: long runs are cut
// into pieces of grain elements at least, many short ones are shared out
// by their outermost loop. fn must treat every element on its own (no
// element depends on another), and must not touch the interpreter.
template <typename Fn>
void ForEachRunParallel(const RunLayout &l, Fn &&fn, int64_t grain = kRunGrain)
{
    int64_t total = 1;
    for (int k = 0; k < l.n; k++) {
        total *= l.ext[k];
    }
    if (total < 2 * grain) {
        ForEachRun(l, fn);
        return;
    }
    if (l.n <= 1 || l.ext[l.n - 1] >= 2 * grain) {
        ForEachRun(l, [&](ptrdiff_t o0, ptrdiff_t o1, ptrdiff_t len, ptrdiff_t s0, ptrdiff_t s1) {
            ParallelFor(len, grain, [&](int64_t begin, int64_t end) {
                fn(o0 + begin * s0, o1 + begin * s1, end - begin, s0, s1);
            });
        });
        return;
    }
    const int64_t inner = total / l.ext[0];
    ParallelFor(l.ext[0], (grain + inner - 1) / inner, [&](int64_t begin, int64_t end) {
        RunLayout part = l;
        part.base[0] += begin * l.stride[0][0];
        part.base[1] += begin * l.stride[1][0];
        part.ext[0] = end - begin;
        ForEachRun(part, fn);
    });
}

#endif // TENSOR_RUNS_H
