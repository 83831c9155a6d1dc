/*
 * tensor.h --
 *
 *	Public interface of the Tensor package: the tensor record, the element
 *	type codes and every function exported to other extensions. Usable from
 *	C and C++.
 */

#ifndef TENSOR_H
#define TENSOR_H

#include <tcl.h>

/* Tcl 8.6 has no Tcl_Size; its lengths and counts are int. */
#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;
/* All bits set, shifted right by one, clears just the sign bit: with a 32-bit int, 0xFFFFFFFF
   becomes 0x7FFFFFFF, or 2147483647. The guard tests this macro because the preprocessor cannot
   see a typedef, so the two must stay together. */
#define TCL_SIZE_MAX ((int)(((unsigned int)-1)>>1))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TENSOR_API __declspec(dllexport)
#elif defined(__GNUC__)
/* Keeps these symbols visible to other libraries even when the package is built with hidden
   visibility as the default. */
#define TENSOR_API __attribute__((visibility("default")))
#else
#define TENSOR_API
#endif

/* Nothing the package exports throws: C++ callers may rely on it. */
#ifdef __cplusplus
#define TENSOR_NOEXCEPT noexcept
#else
#define TENSOR_NOEXCEPT
#endif

/* Part of the binary layout: it fixes the size of dims and so the offset of data in the record.
   Changing it means recompiling every extension that includes this header. */
#define TENSOR_MAX_ORDER 16

/* Element type codes: indices into the type tables below. */
#define TENSOR_DOUBLE   0
/* A code is a position in the tables, so renumbering one means moving its entry in each of them. A
   seventh type would need 7 sizes, and 8 entries in the name tables with their NULL. */
#define TENSOR_FLOAT    1
#define TENSOR_INT      2
/* The type ReadAnymap gives its images: samples scaled to 0..255, one unsigned char each. */
#define TENSOR_BYTE     3
#define TENSOR_SHORT    4
#define TENSOR_UNSIGNED 5

/*
 * A dense row-major tensor. data holds the product of dims[0..order-1]
 * elements of the type's size, or is NULL when that product is 0. Storage
 * comes from Tcl's allocator and is released with Tcl_Free.
 */
typedef struct Tensor {
    /* Set this, order and dims before calling Tensor_AllocData, which is handed nothing else to
       size the storage from. */
    int type;                       /* element type code, 0..5 */
    /* Entries of dims at or past this position carry no meaning: ReadAnymap stores 3 in dims[2]
       even for a greymap of order 2. With order 0 the product is empty, hence 1, so the tensor
       holds a single element. */
    int order;                      /* number of indices, 0..16 */
    /* The last index varies fastest. With extents 2, 3, 4, element (1, 2, 3) lies at (1 * 3 + 2) *
       4 + 3 = 23, the last of 24. An image has its height in dims[0] and its width in dims[1]. */
    int dims[TENSOR_MAX_ORDER];     /* extent of each index */
    /* Assigning one record to another copies just this pointer, leaving two records on one block,
       of which only one may release it. NULL can also follow a successful allocation, for instance
       for an image of width 0, so test it before touching elements. */
    void *data;                     /* element storage, owned */
} Tensor;

/* A function type, not a pointer to one, hence the "*" where it is used as a parameter. It has no
   interpreter argument, so such a function can hand back nothing but its double. */
typedef double (Tensor_ApplyFuncProc)(double);

/* Type tables, indexed by type code; the name tables end in NULL. */
TENSOR_API extern const int tensorElemSize[6];
/* Six names and the closing NULL, the form Tcl_GetIndexFromObj searches; the index found there is
   then the type code itself. */
TENSOR_API extern const char *const tensor_type_trans[7];
TENSOR_API extern const char *const type_to_name[7];

/* Package entry. */
TENSOR_API int Tensor_Init(Tcl_Interp *interp) TENSOR_NOEXCEPT;

/* Record and element access. */
TENSOR_API int Tensor_ElemSize(int type) TENSOR_NOEXCEPT;
TENSOR_API int Tensor_NElements(const Tensor *tensor) TENSOR_NOEXCEPT;
/* The const covers the record, not the elements: the pointer returned permits writing. There is no
   interpreter to leave a message in, unlike in Tensor_CheckIndex. */
TENSOR_API void *Tensor_GetElemPtr(const Tensor *tensor, const int index[]) TENSOR_NOEXCEPT;
TENSOR_API int Tensor_CheckIndex(Tcl_Interp *interp, const Tensor *tensor,
                                 const int index[]) TENSOR_NOEXCEPT;
/* The position is kept in the caller's index array, the one array here that is not const, so no
   iterator has to be created or released. */
TENSOR_API int Tensor_NextIndex(int n, const int lo[], const int hi[],
                                int index[]) TENSOR_NOEXCEPT;
/* A size that cannot be stored gives TCL_ERROR with a message; ReadAnymap relies on this by
   calling it merely to get that refusal. For a product of 0 it succeeds and data is NULL. */
TENSOR_API int Tensor_AllocData(Tcl_Interp *interp, Tensor *tensor) TENSOR_NOEXCEPT;
TENSOR_API void Tensor_FreeData(Tensor *tensor) TENSOR_NOEXCEPT;
/* The element pointer does not reveal its type, so the code passed must be that of the tensor it
   points into. A double holds every 32-bit integer exactly, so such values lose nothing on the
   way. */
TENSOR_API void Tensor_SetElemValue(void *elem, int type, double value) TENSOR_NOEXCEPT;
TENSOR_API double Tensor_GetElemValue(const void *elem, int type) TENSOR_NOEXCEPT;
TENSOR_API Tcl_Obj *Tensor_GetElemObj(const void *elem, int type) TENSOR_NOEXCEPT;

/* Cross-sections. */
TENSOR_API int TensorGetSectionIndex(Tcl_Interp *interp, Tcl_Obj *section,
                                     const Tensor *tensor, int lo[], int hi[]) TENSOR_NOEXCEPT;
/* Writes through secOrder, secDims and secIndex, which the caller provides. It returns no status,
   so it has no way to refuse bad bounds. */
TENSOR_API void TensorSectionDims(int order, const int lo[], const int hi[],
                                  int *secOrder, int secDims[],
                                  int secIndex[]) TENSOR_NOEXCEPT;
TENSOR_API int TensorCopySection(Tcl_Interp *interp, Tensor *dst,
                                 const int dstLo[], const int dstHi[],
                                 const Tensor *src, const int srcLo[],
                                 const int srcHi[]) TENSOR_NOEXCEPT;

/* Nested-list conversion. */
TENSOR_API int TensorGetDims(Tcl_Interp *interp, Tcl_Obj *sizeList,
                             int *order, int dims[TENSOR_MAX_ORDER]) TENSOR_NOEXCEPT;
TENSOR_API int TensorGet(Tcl_Interp *interp, Tcl_Obj *value, Tensor *tensor) TENSOR_NOEXCEPT;
/* The tensor is const and the return value is a status, which leaves the interpreter as the only
   way out for the list. */
TENSOR_API int TensorPut(Tcl_Interp *interp, const Tensor *tensor) TENSOR_NOEXCEPT;
TENSOR_API int TensorPutSection(Tcl_Interp *interp, const Tensor *tensor,
                                const int lo[], const int hi[]) TENSOR_NOEXCEPT;

/* Registry and array getters. */
TENSOR_API Tcl_Command Tensor_Register(Tcl_Interp *interp, Tensor *tensor,
                                       const char *name) TENSOR_NOEXCEPT;
TENSOR_API Tensor *Tensor_Lookup(Tcl_Interp *interp, const char *name) TENSOR_NOEXCEPT;
/* Besides the status, the answer comes through array, length and mustFree. Look at mustFree before
   dropping the array, as the pointer alone does not tell who owns the memory. */
TENSOR_API int Tensor_GetDoubleArray(Tcl_Interp *interp, const char *name,
                                     double **array, int *length,
                                     int *mustFree) TENSOR_NOEXCEPT;
TENSOR_API int Tensor_GetFloatArray(Tcl_Interp *interp, const char *name,
                                    float **array, int *length, int *mustFree) TENSOR_NOEXCEPT;

/* Elementwise arithmetic and fills. */
TENSOR_API int TensorOpScalar(Tcl_Interp *interp, Tensor *tensor,
                              const int lo[], const int hi[], int op,
                              double value) TENSOR_NOEXCEPT;
TENSOR_API int TensorOpTensor(Tcl_Interp *interp, Tensor *dst,
                              const int dstLo[], const int dstHi[], int op,
                              const Tensor *src, const int srcLo[],
                              const int srcHi[]) TENSOR_NOEXCEPT;
TENSOR_API void TensorSequ(Tensor *tensor, const int lo[], const int hi[]) TENSOR_NOEXCEPT;
TENSOR_API void TensorSaturate(Tensor *tensor, const int lo[], const int hi[],
                               double low, double high) TENSOR_NOEXCEPT;
/* The table pointer carries no length, so n must not exceed the number of doubles really behind
   it. */
TENSOR_API void TensorSubst(Tensor *tensor, const int lo[], const int hi[],
                            int n, const double table[]) TENSOR_NOEXCEPT;

/* Applied functions. */
TENSOR_API int TensorApplyFunc(Tcl_Interp *interp, Tensor *tensor,
                               const int lo[], const int hi[],
                               const char *name) TENSOR_NOEXCEPT;
/* Takes no interpreter, so a registration cannot be confined to one. The function should not
   throw: an exception that reached the noexcept boundary of TensorApplyFunc would end the process
   through std::terminate. */
TENSOR_API void Tensor_AddApplyFunc(const char *name,
                                    Tensor_ApplyFuncProc *func) TENSOR_NOEXCEPT;

/* Comparisons and selection. */
TENSOR_API int TensorCmpScalar(Tcl_Interp *interp, Tensor *tensor,
                               const int lo[], const int hi[], int op,
                               double value) TENSOR_NOEXCEPT;
TENSOR_API int TensorCmpTensor(Tcl_Interp *interp, Tensor *a,
                               const int aLo[], const int aHi[], int op,
                               Tensor *b, const int bLo[], const int bHi[]) TENSOR_NOEXCEPT;
/* The operator is a char here but an int in the Cmp functions. C and C++ convert between the two
   silently, so a code meant for the other family still compiles. */
TENSOR_API int TensorBoolScalar(Tcl_Interp *interp, Tensor *tensor,
                                const int lo[], const int hi[], char op,
                                double value, Tensor *result) TENSOR_NOEXCEPT;
TENSOR_API int TensorBoolTensor(Tcl_Interp *interp, Tensor *a,
                                const int aLo[], const int aHi[], Tensor *b,
                                const int bLo[], const int bHi[], char op,
                                Tensor *result) TENSOR_NOEXCEPT;
TENSOR_API int TensorListIndicesScalar(Tcl_Interp *interp, Tensor *tensor,
                                       const int lo[], const int hi[],
                                       const int components[],
                                       int nComponents, double value, int op) TENSOR_NOEXCEPT;
TENSOR_API int TensorListIndicesTensor(Tcl_Interp *interp, Tensor *a,
                                       const int aLo[], const int aHi[],
                                       const int components[],
                                       int nComponents, int op, Tensor *b,
                                       const int bLo[], const int bHi[]) TENSOR_NOEXCEPT;
TENSOR_API int TensorMinMax(Tcl_Interp *interp, Tensor *tensor,
                            const int lo[], const int hi[], int withIndices) TENSOR_NOEXCEPT;

/* Products and contraction. */
TENSOR_API int TensorOuterProduct(Tcl_Interp *interp, Tensor *operands[2],
                                  Tensor *result) TENSOR_NOEXCEPT;
/* As parameters, operands[2] and pair[2] are plain pointers; the compiler does not check that two
   entries are there. */
TENSOR_API int TensorMultiply(Tcl_Interp *interp, Tensor *operands[2],
                              int pair[2], Tensor *result) TENSOR_NOEXCEPT;
TENSOR_API int TensorContract(Tcl_Interp *interp, const Tensor *tensor, int n,
                              const int indices[], Tensor *result) TENSOR_NOEXCEPT;

/* Restructuring. */
TENSOR_API int TensorPermuteIndices(Tcl_Interp *interp, Tensor *tensor,
                                    int perm[], int n) TENSOR_NOEXCEPT;
TENSOR_API int TensorFlipIndices(Tcl_Interp *interp, Tensor *tensor,
                                 int indices[], int n) TENSOR_NOEXCEPT;
/* The count, index and position are all int, so exchanging two of them compiles without complaint. */
TENSOR_API int TensorInsert(Tcl_Interp *interp, Tensor *tensor, int count,
                            int index, int position) TENSOR_NOEXCEPT;
TENSOR_API int TensorDelete(Tcl_Interp *interp, Tensor *tensor, int index,
                            int n, int items[]) TENSOR_NOEXCEPT;
/* Unlike in TensorPermuteIndices, perm comes without a count, so its length has to agree with the
   extent of the chosen index. */
TENSOR_API int TensorPermute(Tcl_Interp *interp, Tensor *tensor, int index,
                             int perm[]) TENSOR_NOEXCEPT;
TENSOR_API int TensorSwap(Tcl_Interp *interp, Tensor *tensor, int index,
                          int pair[2]) TENSOR_NOEXCEPT;

/* Export into a Tcl array. */
TENSOR_API void TensorPutIntoArray(Tcl_Interp *interp, Tensor *tensor,
                                   const int lo[], const int hi[],
                                   Tcl_Obj *arrayName, int opIndex,
                                   double value, const int offset[]) TENSOR_NOEXCEPT;

/* Tensor files. */
TENSOR_API int TensorWrite(Tcl_Interp *interp, Tensor *tensor,
                           Tcl_Channel channel, int binary) TENSOR_NOEXCEPT;
TENSOR_API int TensorWriteSection(Tcl_Interp *interp, Tensor *tensor,
                                  const int lo[], const int hi[],
                                  Tcl_Channel channel, int binary) TENSOR_NOEXCEPT;
/* There is no binary flag as in TensorWrite, so the form has to be told from the input.
   ReadAnymap, which takes the same arguments, does so by the magic digit: 1 to 3 are text, 4 to 6
   raw. */
TENSOR_API int TensorRead(Tcl_Interp *interp, Tensor *tensor,
                          Tcl_Channel channel) TENSOR_NOEXCEPT;
TENSOR_API int TensorReadSection(Tcl_Interp *interp, Tensor *tensor,
                                 const int lo[], const int hi[],
                                 Tcl_Channel channel) TENSOR_NOEXCEPT;

/* The expression command. */
TENSOR_API int TensorExprCmd(ClientData clientData, Tcl_Interp *interp,
                             int objc, Tcl_Obj *const objv[]) TENSOR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TENSOR_H */
