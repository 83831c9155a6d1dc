// dispatch.cc --
//
//	The choice of kernel level, made once when first needed: the highest
//	level the processor has and the system saves the registers of, capped
//	by the build (TENSOR_NO_AVX2) and by the TENSOR_KERNEL_LEVEL variable
//	(baseline, avx2 or avx512), which lets tests run every level on one
//	machine. Also the entry points the rest of the package calls.

#include "kernels.h"
#include "elementwise.h"
#include "product.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace {

// The initialisers are positional, so their order must follow the fields of KernelTable. Within
// the two operator arrays the order is + - * /, which OpIndex relies on, and the ApplyRun entries
// stand at the index that equals their F.
#define LEVEL_TABLE(ns, label)                                                         \
    KernelTable{label,                                                                 \
                ns::Product<double>,                                                   \
                ns::Product<float>,                                                    \
                ns::Product<int32_t>,                                                  \
                ns::Product<uint8_t>,                                                  \
                ns::Product<uint16_t>,                                                 \
                ns::Product<uint32_t>,                                                 \
                ns::LongSums,                                                          \
                {ns::ScalarRun<'+'>, ns::ScalarRun<'-'>, ns::ScalarRun<'*'>,           \
                 ns::ScalarRun<'/'>},                                                  \
                {ns::TensorRun<'+'>, ns::TensorRun<'-'>, ns::TensorRun<'*'>,           \
                 ns::TensorRun<'/'>},                                                  \
                ns::Reduce,                                                            \
                {ns::ApplyRun<0>, ns::ApplyRun<1>, ns::ApplyRun<2>, ns::ApplyRun<3>,   \
                 ns::ApplyRun<4>}}

// Kernels indexes this array with the level number, so the rows must stay in the order of
// KERNEL_BASE, KERNEL_AVX2 and KERNEL_AVX512. The labels are also the words ChooseLevel compares
// with TENSOR_KERNEL_LEVEL.
const KernelTable tables[] = {
    LEVEL_TABLE(kernels_base, "baseline"),
    LEVEL_TABLE(kernels_avx2, "avx2"),
    LEVEL_TABLE(kernels_avx512, "avx512"),
};

// The extended state the system saves on a context switch (XCR0): AVX
// needs the SSE and AVX halves, AVX-512 also the mask and upper registers.
uint64_t SavedState()
{
    unsigned eax, ebx, ecx, edx;
    __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(1), "c"(0));
    // Without this bit xgetbv is an illegal instruction. The zero returned instead fails both
    // register tests in HighestLevel, which then settles on the baseline.
    if (!(ecx & (1u << 27))) {      // OSXSAVE
        return 0;
    }
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

int HighestLevel()
{
    __builtin_cpu_init();
    uint64_t xcr0 = SavedState();
    // Every bit of a mask must be set, hence the comparison with the mask itself. An xcr0 of 0x7
    // gives 0x6 under both masks: enough for avx, not for zmm.
    bool avx = (xcr0 & 0x6) == 0x6;
    bool zmm = (xcr0 & 0xe6) == 0xe6;
    if (avx && zmm && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl")) {
        return KERNEL_AVX512;
    }
    if (avx && __builtin_cpu_supports("avx2")) {
        return KERNEL_AVX2;
    }
    return KERNEL_BASE;
}

int ChooseLevel()
{
#ifdef TENSOR_NO_AVX2
    return KERNEL_BASE;
#else
    int level = HighestLevel();
    const char *cap = getenv("TENSOR_KERNEL_LEVEL");
    if (cap != nullptr) {
        // The variable can only lower the level. On an AVX2 machine "baseline" takes effect, while
        // "avx512" fails l < level and an unknown word matches no name, so both leave the level as
        // it was.
        for (int l = KERNEL_BASE; l <= KERNEL_AVX512; l++) {
            if (strcmp(cap, tables[l].name) == 0 && l < level) {
                level = l;
            }
        }
    }
    return level;
#endif
}

} // namespace

const KernelTable &Kernels()
{
    // The static is initialised once even when several threads arrive together, so a later change
    // of the environment variable has no effect.
    static const int level = ChooseLevel();
    return tables[level];
}

const char *KernelLevelName()
{
    return Kernels().name;
}

namespace {
// Relaxed order is enough because the flag stands alone: no other data is published through it.
std::atomic<bool> summationBlocked{false};
// The position is the meaning: index 1 is stored as true by SummationSet and read back by
// SummationGet. The null ends the search in SummationMode.
const char *const summationNames[] = {"ordered", "blocked", nullptr};

// The index of value in summationNames, or -1 with the message in interp.
int SummationMode(Tcl_Interp *interp, Tcl_Obj *value)
{
    const char *word = Tcl_GetString(value);
    for (int i = 0; summationNames[i] != nullptr; i++) {
        if (strcmp(word, summationNames[i]) == 0) {
            return i;
        }
    }
    RaiseError(interp, ErrCode("VALUE", value), "bad summation \"", value,
               "\": must be ordered or blocked");
    return -1;
}
} // namespace

bool SummationBlocked()
{
    return summationBlocked.load(std::memory_order_relaxed);
}

Tcl_Obj *SummationGet(Tcl_Interp *)
{
    return Tcl_NewStringObj(summationNames[SummationBlocked() ? 1 : 0], -1);
}

int SummationCheck(Tcl_Interp *interp, Tcl_Obj *value)
{
    return SummationMode(interp, value) < 0 ? TCL_ERROR : TCL_OK;
}

int SummationSet(Tcl_Interp *interp, Tcl_Obj *value)
{
    const int mode = SummationMode(interp, value);
    if (mode < 0) {
        return TCL_ERROR;
    }
    summationBlocked.store(mode == 1, std::memory_order_relaxed);
    return TCL_OK;
}

namespace {

constexpr size_t kKeepRoom = size_t(16) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

// The room a thread keeps between products; taken while a product uses it.
struct KeptRoom {
    void *raw = nullptr;
    size_t bytes = 0;
    // Runs when the thread ends; after a PackRoom has taken the room, raw is null and free does
    // nothing.
    ~KeptRoom() { free(raw); }
};
thread_local KeptRoom kept;

} // namespace

PackRoom::PackRoom(size_t bytes) : raw_(nullptr), bytes_(bytes)
{
    // A kept room is handed over whole, with its full size rather than the size asked for, so that
    // the destructor can judge it correctly. Emptying kept stops a second PackRoom on this thread
    // from getting the same memory while the first is alive.
    if (kept.raw != nullptr && kept.bytes >= bytes) {
        raw_ = kept.raw, bytes_ = kept.bytes;
        kept.raw = nullptr, kept.bytes = 0;
        return;
    }
    const bool huge = bytes >= kHugePage;
    if (huge) {
        // Rounds up to whole huge pages, so a request for 3 MiB becomes 4 MiB, aligned to 2 MiB.
        bytes_ = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    }
    if (posix_memalign(&raw_, huge ? kHugePage : 64, bytes_ > 0 ? bytes_ : 64) != 0) {
        // posix_memalign need not leave a usable pointer on failure; null lets the destructor's
        // free do nothing.
        raw_ = nullptr;
        return;
    }
#ifdef MADV_HUGEPAGE
    if (huge) {
        // The call is only a hint, so its result is ignored: the room works with ordinary pages
        // too.
        madvise(raw_, bytes_, MADV_HUGEPAGE);
    }
#endif
}

PackRoom::~PackRoom()
{
    // The larger room is kept, when it is not too large to keep.
    if (raw_ != nullptr && bytes_ <= kKeepRoom && bytes_ > kept.bytes) {
        // With rooms of 4 and 8 MiB alive on one thread, the 8 MiB one ends up kept whichever is
        // released first. A 17 MiB request was rounded to 18 MiB, exceeds the limit and goes back
        // to the system.
        free(kept.raw);
        kept.raw = raw_, kept.bytes = bytes_;
        return;
    }
    free(raw_);
}

// False tells the kernel to stop. Only the thread that started the product may ask the
// interpreter, since a Tcl interpreter belongs to one thread; the others learn of an interrupt
// through state.
bool KernelCtl::Poll()
{
    if (Stopped()) {
        return false;
    }
    if (interp != nullptr && std::this_thread::get_id() == caller &&
        CheckInterrupt(interp) != TCL_OK) {
        state.store(INTERRUPTED, std::memory_order_relaxed);
        return false;
    }
    return true;
}

namespace {

// Maps an element type to the table field holding its product, as a pointer to member that
// DenseProduct applies to the chosen table. A type without a specialisation does not compile.
template <typename T> struct ProductOf;
template <> struct ProductOf<double> { static constexpr auto f = &KernelTable::productD; };
template <> struct ProductOf<float> { static constexpr auto f = &KernelTable::productF; };
template <> struct ProductOf<int32_t> { static constexpr auto f = &KernelTable::productI; };
template <> struct ProductOf<uint8_t> { static constexpr auto f = &KernelTable::productB; };
template <> struct ProductOf<uint16_t> { static constexpr auto f = &KernelTable::productS; };
template <> struct ProductOf<uint32_t> { static constexpr auto f = &KernelTable::productU; };

constexpr int OpIndex(char op)
{
    return op == '+' ? 0 : op == '-' ? 1 : op == '*' ? 2 : 3;
}

} // namespace

template <typename T>
int DenseProduct(Tcl_Interp *interp, ptrdiff_t M, ptrdiff_t N, ptrdiff_t K, const T *a,
                 const ptrdiff_t *aRow, const ptrdiff_t *aCol, const T *b,
                 const ptrdiff_t *bRow, const ptrdiff_t *bCol, T *c)
{
    KernelCtl ctl(interp);
    // The summation mode is read once here, so a change during the product does not reach its
    // operands.
    ProductOperands<T> operands{M, N, K, a, aRow, aCol, b, bRow, bCol, c, SummationBlocked()};
    (Kernels().*ProductOf<T>::f)(ctl, operands);
    switch (ctl.state.load()) {
    case KernelCtl::INTERRUPTED: return DENSE_INTERRUPTED;
    case KernelCtl::NO_ROOM: return DENSE_NO_ROOM;
    default: return DENSE_DONE;
    }
}

template <typename T>
int DenseProductSteps(Tcl_Interp *interp, ptrdiff_t M, ptrdiff_t N, ptrdiff_t K, const T *a,
                      const ptrdiff_t *aRow, ptrdiff_t aStep, const T *b, ptrdiff_t bStep,
                      const ptrdiff_t *bCol, T *c)
{
    if constexpr (std::is_same_v<T, double>) {
        KernelCtl ctl(interp);
        // The null tables are aCol and bRow; the two steps at the end take their place.
        ProductOperands<double> operands{M,       N,       K, a, aRow, nullptr, b, nullptr,
                                         bCol,    c,       SummationBlocked(), aStep, bStep};
        // A false result falls through to the tables below, where DenseProduct starts with a
        // KernelCtl of its own.
        if (Kernels().longSums(ctl, operands)) {
            switch (ctl.state.load()) {
            case KernelCtl::INTERRUPTED: return DENSE_INTERRUPTED;
            case KernelCtl::NO_ROOM: return DENSE_NO_ROOM;
            default: return DENSE_DONE;
            }
        }
    }
    // Every other kernel reads the steps from tables.
    ptrdiff_t *steps = AttemptAllocArray<ptrdiff_t>(2 * static_cast<size_t>(K));
    if (steps == nullptr) {
        return DENSE_NO_ROOM;
    }
    // One allocation holds both tables, a's in the first K entries and b's in the next K. With K =
    // 3, aStep = 2 and bStep = 5 it reads 0 2 4 0 5 10.
    for (ptrdiff_t t = 0; t < K; t++) {
        steps[t] = t * aStep;
        steps[K + t] = t * bStep;
    }
    int done = DenseProduct<T>(interp, M, N, K, a, aRow, steps, b, steps + K, bCol, c);
    Tcl_Free(reinterpret_cast<char *>(steps));
    return done;
}

// The templates are defined in this file, so other files can link only to the types instantiated
// here; each also needs a ProductOf specialisation.
#define DENSE_INSTANCE(T)                                                                 \
    template int DenseProduct<T>(Tcl_Interp *, ptrdiff_t, ptrdiff_t, ptrdiff_t, const T *, \
                                 const ptrdiff_t *, const ptrdiff_t *, const T *,          \
                                 const ptrdiff_t *, const ptrdiff_t *, T *);            \
    template int DenseProductSteps<T>(Tcl_Interp *, ptrdiff_t, ptrdiff_t, ptrdiff_t,       \
                                      const T *, const ptrdiff_t *, ptrdiff_t, const T *,  \
                                      ptrdiff_t, const ptrdiff_t *, T *);
DENSE_INSTANCE(double)
DENSE_INSTANCE(float)
DENSE_INSTANCE(int32_t)
DENSE_INSTANCE(uint8_t)
DENSE_INSTANCE(uint16_t)
DENSE_INSTANCE(uint32_t)

template <char Op>
void DoubleScalarRun(double *d, ptrdiff_t len, double value)
{
    Kernels().scalarRun[OpIndex(Op)](d, len, value);
}

template <char Op>
void DoubleTensorRun(double *d, const double *s, ptrdiff_t len)
{
    Kernels().tensorRun[OpIndex(Op)](d, s, len);
}

// There is no instance for 'c': the inline ScalarRun and TensorRun of elementwise.h handle copying
// themselves and never call these with it.
template void DoubleScalarRun<'+'>(double *, ptrdiff_t, double);
template void DoubleScalarRun<'-'>(double *, ptrdiff_t, double);
template void DoubleScalarRun<'*'>(double *, ptrdiff_t, double);
template void DoubleScalarRun<'/'>(double *, ptrdiff_t, double);
template void DoubleTensorRun<'+'>(double *, const double *, ptrdiff_t);
template void DoubleTensorRun<'-'>(double *, const double *, ptrdiff_t);
template void DoubleTensorRun<'*'>(double *, const double *, ptrdiff_t);
template void DoubleTensorRun<'/'>(double *, const double *, ptrdiff_t);
