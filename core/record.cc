// record.cc --
//
//	The tensor record: type tables, element addressing, allocation, the
//	odometer walk and the conversion of single elements.

#include "fastpath.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

extern "C" {
const int tensorElemSize[6] = {8, 4, 4, 1, 2, 4};
const char *const tensor_type_trans[7] = {
    "double", "float", "int", "byte", "short", "unsigned", nullptr};
const char *const type_to_name[7] = {
    "double", "float", "int", "byte", "short", "unsigned", nullptr};
}

const char *const CompOpTab[8] = {
    "true", "==", "!=", ">", ">=", "<", "<=", nullptr};

void FatalFault(const char *fmt, int value)
{
    fprintf(stderr, fmt, value);
    fflush(stderr);
    abort();
}

void BadElemType(int type)
{
    FatalFault("Invalid tensor type %1d\n", type);
}

extern "C" int Tensor_ElemSize(int type)
{
    return tensorElemSize[type];
}

// The element count as the record's 32-bit arithmetic sees it; computed
// unsigned so that a wrapping product is defined.
extern "C" int Tensor_NElements(const Tensor *tensor)
{
    uint32_t n = 1;
    for (int i = 0; i < tensor->order; i++) {
        n *= static_cast<uint32_t>(tensor->dims[i]);
    }
    return static_cast<int32_t>(n);
}

extern "C" void *Tensor_GetElemPtr(const Tensor *tensor, const int index[])
{
    int pos = 0;
    for (int k = 0; k < tensor->order; k++) {
        pos = pos * tensor->dims[k] + index[k];
    }
    return static_cast<char *>(tensor->data) +
           static_cast<ptrdiff_t>(pos) * tensorElemSize[tensor->type];
}

extern "C" int Tensor_CheckIndex(Tcl_Interp *interp, const Tensor *tensor,
                                 const int index[])
{
    for (int k = 0; k < tensor->order; k++) {
        if (index[k] < 0 || index[k] >= tensor->dims[k]) {
            return RaiseError(interp, ErrCode("SHAPE", k), "tensor index ", k, " out of range");
        }
    }
    return TCL_OK;
}

extern "C" int Tensor_NextIndex(int n, const int lo[], const int hi[],
                                int index[])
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
    void *data = Tcl_AttemptAlloc(static_cast<unsigned>(bytes));
    if (data == nullptr) {
        tensor->data = nullptr;
        return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
    }
    AdviseHugePages(data, static_cast<size_t>(bytes));
    if (zeroed) {
        memset(data, 0, static_cast<size_t>(bytes));
    }
    tensor->data = data;
    return TCL_OK;
}

extern "C" int Tensor_AllocData(Tcl_Interp *interp, Tensor *tensor)
{
    return AllocTensorStorage(interp, tensor, true);
}

extern "C" void Tensor_FreeData(Tensor *tensor)
{
    if (tensor->data != nullptr) {
        Tcl_Free(static_cast<char *>(tensor->data));
        tensor->data = nullptr;
    }
}

extern "C" void Tensor_SetElemValue(void *elem, int type, double value)
{
    DispatchType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        *static_cast<T *>(elem) = StoreAs<T>(value);
    });
}

extern "C" double Tensor_GetElemValue(const void *elem, int type)
{
    return DispatchType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return LoadAs<T>(*static_cast<const T *>(elem));
    });
}

extern "C" Tcl_Obj *Tensor_GetElemObj(const void *elem, int type)
{
    return DispatchType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return ElemObj<T>(*static_cast<const T *>(elem));
    });
}
