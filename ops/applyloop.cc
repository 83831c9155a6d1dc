// applyloop.cc --
//
//	The element loop of "apply": the runs of a section, cut into pieces of
//	about a million elements between which the interpreter is polled, each
//	piece split over the workers when the function is the package's own,
//	and runs of doubles through a vector kernel where one gives the same
//	bits.

#include "numops.h"

#include "../core/runs.h"
#include "../core/parallel.h"
#include "../kernels/kernels.h"

#include <algorithm>

int ApplyToSection(Tcl_Interp *interp, Tensor *tensor, const int lo[], const int hi[],
                   Tensor_ApplyFuncProc *func, bool pure, int vector)
{
    RunLayout layout;
    const Tensor *tensors[1] = {tensor};
    const int *los[1] = {lo};
    const int *his[1] = {hi};
    MakeRunLayout(&layout, 1, tensors, los, his);
    InterruptPoll poll(interp, 1 << 20);
    const ptrdiff_t piece = ptrdiff_t(1) << 20;
    int status = TCL_OK;
    DispatchType(tensor->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T *elem = static_cast<T *>(tensor->data);
        ForEachRun(layout, [&](ptrdiff_t off, ptrdiff_t, ptrdiff_t len, ptrdiff_t step, ptrdiff_t) {
            for (ptrdiff_t s = 0; s < len && status == TCL_OK; s += piece) {
                const ptrdiff_t n = std::min(piece, len - s);
                T *d = elem + off + s * step;
                auto body = [&](int64_t b, int64_t e) {
                    if constexpr (std::is_same_v<T, double>) {
                        if (step == 1 && vector >= 0) {
                            Kernels().applyRun[vector](d + b, e - b);
                            return;
                        }
                    }
                    if (step == 1) {
                        for (int64_t i = b; i < e; i++) {
                            d[i] = StoreAs<T>(func(LoadAs<T>(d[i])));
                        }
                    } else {
                        for (int64_t i = b; i < e; i++) {
                            d[i * step] = StoreAs<T>(func(LoadAs<T>(d[i * step])));
                        }
                    }
                };
                if (pure) {
                    ParallelFor(n, 1 << 14, body);
                } else {
                    body(0, n);
                }
                status = poll.Tick(n);
            }
        });
    });
    return status;
}
