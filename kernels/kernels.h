// kernels.h --
//
//	The kernels that vector registers and worker threads speed up, each
//	family in a file of its own here, compiled once per instruction-set
//	level (baseline x86-64, AVX2, AVX-512) from the same source; dispatch.cc
//	chooses the level at load time. Every level does the same arithmetic in
//	the same order for each result element, so every level and thread
//	count gives the same bits.

#ifndef TENSOR_KERNELS_H
#define TENSOR_KERNELS_H

#include <atomic>
#include <thread>

#include "../core/tensorInt.h"
#include "../core/parallel.h"

// The levels, lowest first.
enum KernelLevel { KERNEL_BASE = 0, KERNEL_AVX2 = 1, KERNEL_AVX512 = 2 };

// What a long kernel reports, and how it stops early. Poll() is cheap on
// every thread; on the interpreter's own thread (the one that started the
// kernel) it also checks `interp cancel` and the interpreter's limits. Once
// a check fails, or a worker cannot have its temporary, every piece still
// to run is skipped.
struct KernelCtl {
    enum { RUNNING, INTERRUPTED, NO_ROOM };
    Tcl_Interp *interp;
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> state{RUNNING};
    explicit KernelCtl(Tcl_Interp *i) : interp(i) {}
    bool Poll();            // true while the kernel should go on
    void NoRoom() { state.store(NO_ROOM, std::memory_order_relaxed); }
    bool Stopped() const { return state.load(std::memory_order_relaxed) != RUNNING; }
};

// Room for a product's packed operand, aligned to a cache line (to 2 MB,
// in huge pages where the system gives them, from 2 MB up). Fresh memory of
// a few megabytes costs a page fault every 4 KB on every product, as much
// as the packing itself at n = 256, so each thread keeps the room of its
// last product (up to 16 MB) for its next. A product that begins on a
// thread while another is under way there (a limit handler's script run
// during a poll) finds none kept and takes its own. get() is null when the
// room could not be had.
class PackRoom {
public:
    explicit PackRoom(size_t bytes);
    ~PackRoom();
    PackRoom(const PackRoom &) = delete;
    PackRoom &operator=(const PackRoom &) = delete;
    template <typename T> T *get() const { return static_cast<T *>(raw_); }
private:
    void *raw_;
    size_t bytes_;
};

// One dense product, as DenseProduct takes it (product.h).
template <typename T> struct ProductOperands {
    ptrdiff_t M, N, K;
    const T *a;
    const ptrdiff_t *aRow, *aCol;
    const T *b;
    const ptrdiff_t *bRow, *bCol;
    T *c;
    bool blocked = false;   // tensor::config -summation blocked
    // With aCol and bRow null, aCol[t] = t * aStep and bRow[t] = t * bStep,
    // which only the long sums of few results take (LongSums).
    ptrdiff_t aStep = 0, bStep = 0;
};

struct ReduceLayout;

// One level's kernels.
struct KernelTable {
    const char *name;
    void (*productD)(KernelCtl &, const ProductOperands<double> &);
    void (*productF)(KernelCtl &, const ProductOperands<float> &);
    void (*productI)(KernelCtl &, const ProductOperands<int32_t> &);
    void (*productB)(KernelCtl &, const ProductOperands<uint8_t> &);
    void (*productS)(KernelCtl &, const ProductOperands<uint16_t> &);
    void (*productU)(KernelCtl &, const ProductOperands<uint32_t> &);
    // The long sums of few double results, when the product is of that
    // kind: false, having done nothing, when it is not.
    bool (*longSums)(KernelCtl &, const ProductOperands<double> &);
    // Contiguous double runs, d = d op value or d op s, for '+', '-', '*',
    // '/' in that order.
    void (*scalarRun[4])(double *d, ptrdiff_t len, double value);
    void (*tensorRun[4])(double *d, const double *s, ptrdiff_t len);
    // Result elements begin..end of reduction fn (REDUCE_*; REDUCE_VAR and
    // REDUCE_STD take the means in aux) of a elements of the given type.
    void (*reduce)(int fn, int type, const ReduceLayout &, const void *a, double *r,
                   const double *aux, int64_t begin, int64_t end);
    // Contiguous double runs mapped in place by the apply functions the
    // vector instructions give bit for bit: sqrt, fabs, floor, ceil, trunc.
    void (*applyRun[5])(double *d, ptrdiff_t len);
};

// Each level's table, filled by its product, elementwise, reduce and apply
// files.
#define TENSOR_LEVEL_DECL(ns)                                                           \
    namespace ns {                                                                      \
    template <typename T> void Product(KernelCtl &, const ProductOperands<T> &) TENSOR_HIDDEN; \
    bool LongSums(KernelCtl &, const ProductOperands<double> &) TENSOR_HIDDEN;           \
    template <char Op> void ScalarRun(double *, ptrdiff_t, double) TENSOR_HIDDEN;       \
    template <char Op> void TensorRun(double *, const double *, ptrdiff_t) TENSOR_HIDDEN; \
    void Reduce(int, int, const ReduceLayout &, const void *, double *, const double *, \
                int64_t, int64_t) TENSOR_HIDDEN;                                        \
    template <int F> void ApplyRun(double *, ptrdiff_t) TENSOR_HIDDEN;                  \
    }
TENSOR_LEVEL_DECL(kernels_base)
TENSOR_LEVEL_DECL(kernels_avx2)
TENSOR_LEVEL_DECL(kernels_avx512)
#undef TENSOR_LEVEL_DECL

// The table of the level in use: the highest the processor and the system
// support, capped by TENSOR_KERNEL_LEVEL (baseline, avx2 or avx512; read
// once) and by the build (TENSOR_NO_AVX2 keeps to the baseline).
const KernelTable &Kernels() TENSOR_HIDDEN;

// The level's name: "baseline", "avx2" or "avx512".
const char *KernelLevelName() TENSOR_HIDDEN;

// tensor::config -summation: ordered (each sum in order of its index) or
// blocked (the block shape of kernels/product.cc), for the whole process.
bool SummationBlocked() TENSOR_HIDDEN;
Tcl_Obj *SummationGet(Tcl_Interp *interp) TENSOR_HIDDEN;
int SummationCheck(Tcl_Interp *interp, Tcl_Obj *value) TENSOR_HIDDEN;
int SummationSet(Tcl_Interp *interp, Tcl_Obj *value) TENSOR_HIDDEN;

#endif // TENSOR_KERNELS_H
