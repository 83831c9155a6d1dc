// record.cc --
//
//	The tensor record: type tables, element addressing, allocation, the
//	odometer walk and the conversion of single elements.

#include "storage.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>

extern "C" {
// Defines what the rest of the package relies on to size, allocate, address and convert tensor
// elements. The tables are all indexed by type code, so their orders must agree. Allocation passes
// through CheckTensorStorage, which rejects a bad type or order before either is used as an index
// or loop bound, and Tensor_FreeData releases what was allocated. Single elements are converted by
// the same StoreAs and LoadAs rules as whole sections.
const int tensorElemSize[6] = {8, 4, 4, 1, 2, 4};
const char *const tensor_type_trans[7] = {
    "double", "float", "int", "byte", "short", "unsigned", nullptr};
const char *const type_to_name[7] = {
    "double", "float", "int", "byte", "short", "unsigned", nullptr};
}

const char *const CompOpTab[8] = {
    "true", "==", "!=", ">", ">=", "<", "<=", nullptr};
const int compOpCodes[7] = {0, '=', '!', '>', 'g', '<', 'l'};

int ComparisonCode(const char *word)
{
    for (int i = 1; CompOpTab[i] != nullptr; i++) {
        if (strcmp(word, CompOpTab[i]) == 0) {
            return compOpCodes[i];
        }
    }
    return 0;
}

void FatalFault(const char *fmt, int value)
{
    // fmt is used with one int argument, so it must hold exactly one int conversion.
    fprintf(stderr, fmt, value);
    fflush(stderr);
    abort();
}

void BadElemType(int type)
{
    FatalFault("Invalid tensor type %1d\n", type);
}

void FreeTensor(Tensor *tensor)
{
    Tensor_FreeData(tensor);
    Tcl_Free(reinterpret_cast<char *>(tensor));
}

int NewTensor::Make(Tcl_Interp *interp, Tcl_Obj *name)
{
    const char *s = Tcl_GetString(name);
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, s, &info)) {
        return RaiseError(interp, ErrCode("LOOKUP", name),
                          Tensor_Lookup(interp, s) != nullptr ? "A tensor named \""
                                                              : "A command named \"",
                          name, "\" already exists");
    }
    if (!Alloc()) {
        return RaiseError(interp, ErrCode("MEMORY"), "Out of storage");
    }
    return TCL_OK;
}

bool NewTensor::Alloc()
{
    t_ = reinterpret_cast<Tensor *>(Tcl_AttemptAlloc(sizeof(Tensor)));
    if (t_ != nullptr) {
        memset(t_, 0, sizeof(Tensor));
    }
    return t_ != nullptr;
}

void NewTensor::Register(Tcl_Interp *interp, Tcl_Obj *name)
{
    Tensor_Register(interp, t_, Tcl_GetString(name));
    t_ = nullptr;
}

/*
 * Tensor_ElemSize --
 *
 *	The bytes of one element of a type code.
 */
extern "C" int Tensor_ElemSize(int type) noexcept
{
    return tensorElemSize[type];
}

/*
 * Tensor_NElements --
 *
 *	The element count as the record's 32-bit arithmetic sees it; computed
 *	unsigned so that a wrapping product is defined.
 */
extern "C" int Tensor_NElements(const Tensor *tensor) noexcept
{
    uint32_t n = 1;
    for (int i = 0; i < tensor->order; i++) {
        n *= static_cast<uint32_t>(tensor->dims[i]);
    }
    return static_cast<int32_t>(n);
}

/*
 * Tensor_GetElemPtr --
 *
 *	The address of the element at index, which the caller has checked.
 */
extern "C" void *Tensor_GetElemPtr(const Tensor *tensor, const int index[]) noexcept
{
    int pos = 0;
    for (int k = 0; k < tensor->order; k++) {
        pos = pos * tensor->dims[k] + index[k];
    }
    return static_cast<char *>(tensor->data) +
           static_cast<ptrdiff_t>(pos) * tensorElemSize[tensor->type];
}

/*
 * Tensor_CheckIndex --
 *
 *	Checks that each index[k] is in 0..dims[k]-1.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with "tensor index k out of range" for the
 *	first k that is not (SHAPE).
 */
extern "C" int Tensor_CheckIndex(Tcl_Interp *interp, const Tensor *tensor,
                                 const int index[]) noexcept
{
    for (int k = 0; k < tensor->order; k++) {
        if (index[k] < 0 || index[k] >= tensor->dims[k]) {
            return RaiseError(interp, ErrCode("SHAPE", k), "tensor index ", k, " out of range");
        }
    }
    return TCL_OK;
}

/*
 * Tensor_NextIndex --
 *
 *	One odometer step over the box lo..hi of the first n indices, the
 *	last index fastest.
 *
 * Results:
 *	1 with the next position in index, or 0 when the box is done and
 *	index is back at lo.
 */
extern "C" int Tensor_NextIndex(int n, const int lo[], const int hi[],
                                int index[]) noexcept
{
    for (int k = n - 1; k >= 0; k--) {
        if (index[k] < hi[k]) {
            index[k]++;
            return 1;
        }
        index[k] = lo[k];
    }
    return 0;
}

// Largest storage a record may hold: byte offsets are 32-bit signed.
static const int64_t kMaxBytes = INT32_MAX;

int64_t ExtentProduct(int n, const int dims[])
{
    int64_t product = 1;
    for (int i = 0; i < n; i++) {
        if (dims[i] < 0) {
            return -1;
        }
    }
    for (int i = 0; i < n; i++) {
        // Both factors are at most 2^31, so the product fits before it is
        // saturated; a later 0 still makes the whole product 0.
        product *= dims[i];
        if (product > kExtentProductCap) {
            product = kExtentProductCap;
        }
    }
    return product;
}

int64_t ShapeBytes(int type, int order, const int dims[])
{
    const int64_t n = ExtentProduct(order, dims);
    if (n < 0 || n > kMaxBytes) {
        return -1;
    }
    const int64_t bytes = n * tensorElemSize[type];
    return bytes > kMaxBytes ? -1 : bytes;
}

int CheckTensorStorage(Tcl_Interp *interp, const Tensor *tensor, int64_t *bytesPtr)
{
    if (static_cast<unsigned>(tensor->type) > 5u) {
        FatalFault("Invalid tensor type %1d\n", tensor->type);
    }
    if (static_cast<unsigned>(tensor->order) > TENSOR_MAX_ORDER) {
        FatalFault("Illegal tensor order %1d\n", tensor->order);
    }
    // The exact count decides: a product of extents past the storage limit
    // is too large however the 32-bit count would wrap, and only a negative
    // extent makes the count negative.
    if (ExtentProduct(tensor->order, tensor->dims) < 0) {
        return RaiseError(interp, ErrCode("SHAPE"), "Number of tensor elements is negative!");
    }
    const int64_t bytes = ShapeBytes(tensor->type, tensor->order, tensor->dims);
    if (bytes < 0) {
        return RaiseError(interp, ErrCode("MEMORY"), "tensor too large: its elements would take "
                          "more than 2147483647 bytes");
    }
    *bytesPtr = bytes;
    return TCL_OK;
}

// Asks the system to back a large block (4 MiB or more) with huge pages
// where it can: a block streamed through once costs far fewer page faults
// and address translations that way. The contents are not touched.
static void AdviseHugePages(void *p, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < (size_t(4) << 20)) {
        return;
    }
    const uintptr_t page = 4096;
    uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (end > start) {
        (void)madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    }
#else
    (void)p;
    (void)bytes;
#endif
}

// A thread's spare block of storage: a target's old storage, given up when
// an assignment replaced it by an operand of the same size, kept for the
// next operand of that size. Storage that large comes fresh from the
// system on every allocation, and the system zeroes each of its pages on
// the first write, which costs as much as the copy that fills it; a loop
// of assignments of one shape then fills the same pages again instead.
struct SpareStorage {
    void *data = nullptr;
    int64_t bytes = 0;
    bool exitHandler = false;
};
static thread_local SpareStorage spare;

// Below this, the C library keeps freed blocks for reuse itself.
static const int64_t kSpareMinBytes = int64_t(8) << 20;

static void FreeSpareAtExit(ClientData)
{
    ReleaseSpareStorage();
    spare.exitHandler = false;
}

void KeepSpareStorage(Tensor *tensor)
{
    const int64_t bytes = ShapeBytes(tensor->type, tensor->order, tensor->dims);
    if (tensor->data == nullptr || bytes < kSpareMinBytes) {
        return;
    }
    ReleaseSpareStorage();
    if (!spare.exitHandler) {
        Tcl_CreateThreadExitHandler(FreeSpareAtExit, nullptr);
        spare.exitHandler = true;
    }
    spare.data = tensor->data;
    spare.bytes = bytes;
    tensor->data = nullptr;
}

void ReleaseSpareStorage()
{
    if (spare.data != nullptr) {
        Tcl_Free(static_cast<char *>(spare.data));
        spare.data = nullptr;
    }
}

int AllocTensorStorage(Tcl_Interp *interp, Tensor *tensor, bool zeroed)
{
    int64_t bytes;
    if (CheckTensorStorage(interp, tensor, &bytes) != TCL_OK) {
        return TCL_ERROR;
    }
    if (bytes == 0) {
        tensor->data = nullptr;
        return TCL_OK;
    }
    void *data;
    if (spare.data != nullptr && spare.bytes == bytes) {
        data = spare.data;
        spare.data = nullptr;
    } else if ((data = Tcl_AttemptAlloc(static_cast<unsigned>(bytes))) == nullptr) {
        tensor->data = nullptr;
        return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
    } else {
        AdviseHugePages(data, static_cast<size_t>(bytes));
    }
    if (zeroed) {
        memset(data, 0, static_cast<size_t>(bytes));
    }
    tensor->data = data;
    return TCL_OK;
}

/*
 * Tensor_AllocData --
 *
 *	Allocates zeroed storage for the record's type and shape.
 *
 * Results:
 *	TCL_OK (no storage for no elements), or TCL_ERROR with the size or
 *	memory message.
 */
extern "C" int Tensor_AllocData(Tcl_Interp *interp, Tensor *tensor) noexcept
{
    return AllocTensorStorage(interp, tensor, true);
}

/*
 * Tensor_FreeData --
 *
 *	Releases the record's storage, if any, and leaves data NULL.
 */
extern "C" void Tensor_FreeData(Tensor *tensor) noexcept
{
    if (tensor->data != nullptr) {
        Tcl_Free(static_cast<char *>(tensor->data));
        tensor->data = nullptr;
    }
}

/*
 * Tensor_SetElemValue --
 *
 *	Stores value into the element at elem by the type's store rule.
 */
extern "C" void Tensor_SetElemValue(void *elem, int type, double value) noexcept
{
    DispatchType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        *static_cast<T *>(elem) = StoreAs<T>(value);
    });
}

/*
 * Tensor_GetElemValue --
 *
 *	The element at elem read as a double.
 */
extern "C" double Tensor_GetElemValue(const void *elem, int type) noexcept
{
    return DispatchType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return LoadAs<T>(*static_cast<const T *>(elem));
    });
}

/*
 * Tensor_GetElemObj --
 *
 *	A new object (ref-count 0) for the element at elem: a double for the
 *	floating types, an int for the others.
 */
extern "C" Tcl_Obj *Tensor_GetElemObj(const void *elem, int type) noexcept
{
    return DispatchType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return ElemObj<T>(*static_cast<const T *>(elem));
    });
}
