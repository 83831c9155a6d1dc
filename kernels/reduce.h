// reduce.h --
//
//	The shape of a reduction as its kernels (kernels/reduce.cc) walk it,
//	built by ops/reduce.cc.

#ifndef TENSOR_KERNELS_REDUCE_H
#define TENSOR_KERNELS_REDUCE_H

#include <cstddef>
#include <cstdint>

#include "tensor.h"

// The reductions, in the order of their words in reduceFnNames
// (ops/numops.h).
enum ReduceFn {
    REDUCE_SUM, REDUCE_PROD, REDUCE_MIN, REDUCE_MAX, REDUCE_MEAN, REDUCE_VAR,
    REDUCE_STD, REDUCE_ARGMIN, REDUCE_ARGMAX, REDUCE_ALL, REDUCE_ANY,
    REDUCE_COUNT, REDUCE_NFNS
};

// Result elements a task of the contiguous-run kernel holds side by side,
// at most: rows of 16 kB, so that each reduced element's row is read as one stream
// (shorter pieces of rows read far slower), and the accumulators stay in
// the first-level cache.
constexpr ptrdiff_t kReduceChunk = 2048;

struct ReduceLoop {
    ptrdiff_t ext;
    ptrdiff_t stride;
};

// The tensor as loops: the kept indices (result order) with, when the last
// index in storage is kept, its run of k contiguous result elements split
// off; and the reduced indices in index order. Indices of extent 1 are
// left out, and neighbours of the same kind merged.
struct ReduceLayout {
    int nKept = 0;
    ReduceLoop kept[TENSOR_MAX_ORDER];
    ptrdiff_t k = 1;
    int nRed = 0;
    ReduceLoop red[TENSOR_MAX_ORDER];
    ptrdiff_t count = 1;        // elements per result element
    ptrdiff_t nBlocks = 1;      // product of the kept loops
    ptrdiff_t chunk = kReduceChunk;     // result elements per task, k > 1
};

#endif // TENSOR_KERNELS_REDUCE_H
