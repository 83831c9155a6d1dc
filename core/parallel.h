// parallel.h --
//
//	The one way large work is split across the package's worker threads.
//	Nothing here is exported.

#ifndef TENSOR_PARALLEL_H
#define TENSOR_PARALLEL_H

#include <cstdint>
#include <type_traits>
#include <utility>

#include "tensorInt.h"

// A borrowed callable: cheaper than std::function and never allocates.
template <typename Sig> class FunctionRef;
template <typename R, typename... Args> class FunctionRef<R(Args...)> {
public:
    template <typename F,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
    FunctionRef(F &&f) // NOLINT: implicit on purpose
        : obj_(const_cast<void *>(static_cast<const void *>(&f))),
          call_([](void *o, Args... a) -> R {
              return (*static_cast<std::remove_reference_t<F> *>(o))(std::forward<Args>(a)...);
          })
    {
    }
    R operator()(Args... a) const { return call_(obj_, std::forward<Args>(a)...); }
private:
    void *obj_;
    R (*call_)(void *, Args...);
};

/*
 * ParallelFor --
 *
 *	Runs body(begin, end) over pieces that cover [0, n) exactly once, on
 *	the worker threads when n is at least 2 * grain items, else on the
 *	calling thread in one piece. Each item's result must not depend on how
 *	the range is split, so results are the same bits for every thread
 *	count. body must not touch the interpreter. An exception that body
 *	throws on a worker comes back from ParallelFor on the calling thread
 *	(the first one, once every piece running has ended); the pieces not
 *	yet started are then skipped.
 */
void ParallelFor(int64_t n, int64_t grain, FunctionRef<void(int64_t, int64_t)> body) TENSOR_HIDDEN;

// The thread count ParallelFor uses (TENSOR_THREADS, `tensor::config
// -threads`, else the processors of the affinity mask).
int ParallelThreads() TENSOR_HIDDEN;

// tensor::config -threads: the count, and a new one of 1 to 1024.
Tcl_Obj *ParallelGetThreads(Tcl_Interp *interp) TENSOR_HIDDEN;
int ParallelCheckThreads(Tcl_Interp *interp, Tcl_Obj *value) TENSOR_HIDDEN;
int ParallelSetThreads(Tcl_Interp *interp, Tcl_Obj *value) TENSOR_HIDDEN;

#endif // TENSOR_PARALLEL_H
