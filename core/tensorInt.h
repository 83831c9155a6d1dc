// tensorInt.h --
//
//	Internal helpers shared by every part of the package: the one place
//	where an element type code becomes a C++ type, the element store and
//	load rules, temporaries that release themselves, and message building.
//	Nothing here is exported.

#ifndef TENSOR_INT_H
#define TENSOR_INT_H

#include "tensor.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#define TENSOR_HIDDEN __attribute__((visibility("hidden")))

// Writes msg to the standard error stream and aborts: the programming faults
// that no script can cause.
[[noreturn]] void FatalFault(const char *fmt, int value) TENSOR_HIDDEN;
[[noreturn]] void BadElemType(int type) TENSOR_HIDDEN;

template <typename T> struct Elem { using type = T; };

// Calls fn(Elem<T>{}) for the C++ type behind a type code, so the caller's
// loop is compiled once per element type and never branches on it.
template <typename Fn>
decltype(auto) DispatchType(int type, Fn &&fn)
{
    switch (type) {
    case TENSOR_DOUBLE:   return fn(Elem<double>{});
    case TENSOR_FLOAT:    return fn(Elem<float>{});
    case TENSOR_INT:      return fn(Elem<int32_t>{});
    case TENSOR_BYTE:     return fn(Elem<uint8_t>{});
    case TENSOR_SHORT:    return fn(Elem<uint16_t>{});
    case TENSOR_UNSIGNED: return fn(Elem<uint32_t>{});
    }
    BadElemType(type);
}

// The same for a pair of type codes: 36 instantiations of the caller's loop.
template <typename Fn>
decltype(auto) DispatchTypes(int typeA, int typeB, Fn &&fn)
{
    return DispatchType(typeA, [&](auto ta) {
        return DispatchType(typeB, [&](auto tb) { return fn(ta, tb); });
    });
}

// Truncation toward zero into a signed width; a NaN or a value outside the
// width gives the most negative value of that width.
inline int32_t TruncInt32(double v)
{
    if (v > -2147483649.0 && v < 2147483648.0) {
        return static_cast<int32_t>(v);
    }
    return INT32_MIN;
}

inline int64_t TruncInt64(double v)
{
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
        return static_cast<int64_t>(v);
    }
    return INT64_MIN;
}

// The store rule of each element type.
template <typename T> inline T StoreAs(double v);
template <> inline double StoreAs<double>(double v) { return v; }
template <> inline float StoreAs<float>(double v) { return static_cast<float>(v); }
template <> inline int32_t StoreAs<int32_t>(double v) { return TruncInt32(v); }
template <> inline uint8_t StoreAs<uint8_t>(double v)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(TruncInt32(v)));
}
template <> inline uint16_t StoreAs<uint16_t>(double v)
{
    return static_cast<uint16_t>(static_cast<uint32_t>(TruncInt32(v)));
}
template <> inline uint32_t StoreAs<uint32_t>(double v)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(TruncInt64(v)));
}

// The read rule: every type widens exactly to double, the unsigned types as
// unsigned values.
template <typename T> inline double LoadAs(T v) { return static_cast<double>(v); }

// Type code of a C++ element type.
template <typename T> constexpr int TypeCode();
template <> constexpr int TypeCode<double>() { return TENSOR_DOUBLE; }
template <> constexpr int TypeCode<float>() { return TENSOR_FLOAT; }
template <> constexpr int TypeCode<int32_t>() { return TENSOR_INT; }
template <> constexpr int TypeCode<uint8_t>() { return TENSOR_BYTE; }
template <> constexpr int TypeCode<uint16_t>() { return TENSOR_SHORT; }
template <> constexpr int TypeCode<uint32_t>() { return TENSOR_UNSIGNED; }

// Tcl object of one element: doubles for the floating types, integers for
// the others, "unsigned" taken as a signed 32-bit value. Every NaN is the
// plain one, which Tcl writes "NaN" whatever the sign and payload it had,
// so that the list form reads back (GetValueFromObj) and Tcl knows it.
template <typename T> inline Tcl_Obj *ElemObj(T v)
{
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(v)) {
            return Tcl_NewDoubleObj(std::nan(""));
        }
        return Tcl_NewDoubleObj(static_cast<double>(v));
    } else {
        return Tcl_NewIntObj(static_cast<int>(static_cast<int32_t>(v)));
    }
}

// A number as the package reads it: what Tcl_GetDoubleFromObj takes
// (infinities in Tcl's spellings among them), and also the NaN that Tcl's
// parser knows but Tcl_GetDoubleFromObj refuses ("NaN", "nan", "-nan" in
// any case). Anything else gets Tcl's message.
int GetValueFromObj(Tcl_Interp *interp, Tcl_Obj *obj, double *value) TENSOR_HIDDEN;
int GetValueFromString(Tcl_Interp *interp, const char *text, double *value) TENSOR_HIDDEN;

// Owns a record's element storage for one invocation; MoveInto() hands it to
// a tensor, which keeps its address and changes only once the result is
// whole.
class TempTensor {
public:
    TempTensor() : rec_{} {}
    explicit TempTensor(int type) : rec_{} { rec_.type = type; }
    ~TempTensor() { Tensor_FreeData(&rec_); }
    TempTensor(const TempTensor &) = delete;
    TempTensor &operator=(const TempTensor &) = delete;
    Tensor *get() { return &rec_; }
    Tensor *operator->() { return &rec_; }
    // Replaces dst's storage and shape with this record's.
    void MoveInto(Tensor *dst)
    {
        Tensor_FreeData(dst);
        *dst = rec_;
        rec_.data = nullptr;
    }
    // Trades storage with dst, whose type, order and dims are this
    // record's: dst takes these elements, this record its old ones.
    void TradeStorage(Tensor *dst) { std::swap(dst->data, rec_.data); }
private:
    Tensor rec_;
};

// Tcl_AttemptAlloc for n items of T, room for one at least. NULL when memory
// runs out, and also when the byte count exceeds what the allocator's
// unsigned size argument carries, which would otherwise wrap to a short
// block.
template <typename T> T *AttemptAllocArray(size_t n)
{
    const size_t bytes = sizeof(T) * (n > 0 ? n : 1);
    if (bytes > UINT_MAX) {
        return nullptr;
    }
    return reinterpret_cast<T *>(Tcl_AttemptAlloc(static_cast<unsigned>(bytes)));
}

/*
 * TclBlock --
 *
 *	Owns an array of T from Tcl's allocator: one that Alloc makes (room
 *	for one element at least, so that an empty array is not NULL), or one
 *	that another routine made and hands over. Tcl_Free releases it on
 *	every path unless release() hands it on.
 */
template <typename T> class TclBlock {
public:
    TclBlock() = default;
    explicit TclBlock(T *adopted) : p_(adopted) {}
    ~TclBlock() { Reset(); }
    TclBlock(const TclBlock &) = delete;
    TclBlock &operator=(const TclBlock &) = delete;
    // Room for n elements; false when memory runs out or n is no size.
    bool Alloc(int64_t n)
    {
        Reset();
        if (n < 0 || static_cast<uint64_t>(n) > UINT_MAX / sizeof(T)) {
            return false;
        }
        p_ = AttemptAllocArray<T>(static_cast<size_t>(n));
        return p_ != nullptr;
    }
    void Reset(T *adopted = nullptr)
    {
        if (p_ != nullptr) {
            Tcl_Free(reinterpret_cast<char *>(p_));
        }
        p_ = adopted;
    }
    T *get() const { return p_; }
    T &operator[](int64_t i) const { return p_[i]; }
    T *release() { T *p = p_; p_ = nullptr; return p; }
private:
    T *p_ = nullptr;
};

/*
 * TclPreserved --
 *
 *	Holds Tcl_Preserve on a block for one scope: a script run meanwhile
 *	(a variable trace, a reflected channel) may delete the command that
 *	owns it, and the block's Tcl_EventuallyFree then waits for this
 *	Tcl_Release.
 */
template <typename T> class TclPreserved {
public:
    explicit TclPreserved(T *p) : p_(p) { Tcl_Preserve(p_); }
    ~TclPreserved() { Tcl_Release(p_); }
    TclPreserved(const TclPreserved &) = delete;
    TclPreserved &operator=(const TclPreserved &) = delete;
private:
    T *p_;
};

// Sets lo and hi to the whole of a tensor.
inline void WholeSection(const Tensor *t, int lo[], int hi[])
{
    for (int i = 0; i < t->order; i++) {
        lo[i] = 0;
        hi[i] = t->dims[i] - 1;
    }
}

// True when lo..hi is the whole of t.
inline bool IsWholeSection(const Tensor *t, const int lo[], const int hi[])
{
    for (int i = 0; i < t->order; i++) {
        if (lo[i] != 0 || hi[i] != t->dims[i] - 1) {
            return false;
        }
    }
    return true;
}

// True when a and b have the same type, order and dims.
inline bool SameLayout(const Tensor *a, const Tensor *b)
{
    return a->type == b->type && a->order == b->order &&
           memcmp(a->dims, b->dims, sizeof(int) * static_cast<size_t>(a->order)) == 0;
}

// True when some index range of the box is empty.
inline bool SectionIsEmpty(int order, const int lo[], const int hi[])
{
    for (int i = 0; i < order; i++) {
        if (hi[i] < lo[i]) {
            return true;
        }
    }
    return false;
}

// Walks a box of a tensor in row-major order, last index fastest, keeping
// the element offset (in elements) up to date instead of recomputing it;
// it starts at the box's element number start (row-major), so that workers
// can each take a range of it. Callers test for an empty box first.
class BoxCursor {
public:
    BoxCursor(const Tensor *t, const int lo[], const int hi[], int64_t start = 0)
        : n_(t->order), off_(0)
    {
        ptrdiff_t stride = 1;
        for (int k = n_ - 1; k >= 0; k--) {
            stride_[k] = stride;
            stride *= t->dims[k];
            lo_[k] = lo[k];
            hi_[k] = hi[k];
            const int64_t ext = hi[k] - lo[k] + 1;
            idx_[k] = lo[k] + static_cast<int>(start % ext);
            start /= ext;
            off_ += idx_[k] * stride_[k];
        }
    }
    ptrdiff_t offset() const { return off_; }
    const int *index() const { return idx_; }
    // One odometer step; false once the box is exhausted (back at lo).
    bool Next()
    {
        for (int k = n_ - 1; k >= 0; k--) {
            if (idx_[k] < hi_[k]) {
                idx_[k]++;
                off_ += stride_[k];
                return true;
            }
            off_ -= (idx_[k] - lo_[k]) * stride_[k];
            idx_[k] = lo_[k];
        }
        return false;
    }
private:
    int n_;
    ptrdiff_t off_;
    int idx_[TENSOR_MAX_ORDER];
    int lo_[TENSOR_MAX_ORDER];
    int hi_[TENSOR_MAX_ORDER];
    ptrdiff_t stride_[TENSOR_MAX_ORDER];
};

// Composite messages: each piece is appended to one string object, numbers
// as Tcl integer objects, so no message is assembled by hand twice.
inline void AppendPiece(Tcl_Obj *obj, const char *s) { Tcl_AppendToObj(obj, s, -1); }
inline void AppendPiece(Tcl_Obj *obj, const std::string &s)
{
    Tcl_AppendToObj(obj, s.c_str(), static_cast<int>(s.size()));
}
inline void AppendPiece(Tcl_Obj *obj, Tcl_Obj *piece) { Tcl_AppendObjToObj(obj, piece); }
inline void AppendNumber(Tcl_Obj *obj, Tcl_Obj *num)
{
    Tcl_IncrRefCount(num);
    Tcl_AppendObjToObj(obj, num);
    Tcl_DecrRefCount(num);
}
inline void AppendPiece(Tcl_Obj *obj, int n) { AppendNumber(obj, Tcl_NewIntObj(n)); }
// Wide integers and doubles are named by type, so that no other integer
// type converts to one of them by surprise.
struct WidePiece { Tcl_WideInt v; };
struct DoublePiece { double v; };
inline void AppendPiece(Tcl_Obj *obj, WidePiece n) { AppendNumber(obj, Tcl_NewWideIntObj(n.v)); }
inline void AppendPiece(Tcl_Obj *obj, DoublePiece d) { AppendNumber(obj, Tcl_NewDoubleObj(d.v)); }

template <typename... Pieces>
int SetError(Tcl_Interp *interp, Pieces &&...pieces)
{
    if (interp != nullptr) {
        Tcl_Obj *msg = Tcl_NewObj();
        (AppendPiece(msg, pieces), ...);
        Tcl_SetObjResult(interp, msg);
    }
    return TCL_ERROR;
}

// The -errorcode of a package error: TENSOR, a class word from the table in
// doc/tensor.n (ARGS, VALUE, SHAPE, TYPE, LOOKUP, IO, MEMORY, EXPR,
// CANCELLED), then up to three details that help a program react: a tensor
// name, an index, a file name. Built only when there is an interpreter.
struct ErrCode {
    struct Detail {
        enum Kind { NONE, STR, OBJ, INT } kind = NONE;
        const char *str = nullptr;
        Tcl_Obj *obj = nullptr;
        int num = 0;
        Detail() = default;
        Detail(const char *s) : kind(STR), str(s) {}
        Detail(const std::string &s) : kind(STR), str(s.c_str()) {}
        Detail(Tcl_Obj *o) : kind(OBJ), obj(o) {}
        Detail(int n) : kind(INT), num(n) {}
    };
    const char *cls;
    Detail detail[3];
    ErrCode(const char *c) : cls(c) {}
    ErrCode(const char *c, Detail a) : cls(c), detail{a} {}
    ErrCode(const char *c, Detail a, Detail b) : cls(c), detail{a, b} {}
    ErrCode(const char *c, Detail a, Detail b, Detail d) : cls(c), detail{a, b, d} {}
};

// A count that changes whenever any tensor command is created, renamed or
// deleted in any interpreter: what was found by name while it stays the
// same is still found there.
uint64_t TensorRegistryGeneration() TENSOR_HIDDEN;

// Releases a record made with Tcl_Alloc and its storage.
void FreeTensor(Tensor *tensor) TENSOR_HIDDEN;

/*
 * NewTensor --
 *
 *	Owns the record of a tensor a command is making, from Make until
 *	Register hands it to its tensor command (Tensor_Register, so that the
 *	name caches see the new name and its renames); on every other path
 *	the record and its storage are freed.
 */
class NewTensor {
public:
    NewTensor() = default;
    ~NewTensor() { if (t_ != nullptr) FreeTensor(t_); }
    NewTensor(const NewTensor &) = delete;
    NewTensor &operator=(const NewTensor &) = delete;

    // Refuses a name that a command holds, then allocates a zeroed record:
    // TCL_ERROR with the LOOKUP or MEMORY error otherwise.
    int Make(Tcl_Interp *interp, Tcl_Obj *name);
    // The allocation alone, for a caller that checked the name itself:
    // false when there is no memory.
    bool Alloc();
    Tensor *get() const { return t_; }
    void Register(Tcl_Interp *interp, Tcl_Obj *name);
private:
    Tensor *t_ = nullptr;
};

// Sets the interpreter's -errorcode to code's list.
void SetErrorCode(Tcl_Interp *interp, const ErrCode &code) TENSOR_HIDDEN;

// True, with Tcl's own message and code in the interpreter, when it has
// been cancelled or has reached a limit: then that is the error, whatever
// failed on the way (a reflected channel whose script was stopped, a read
// cut short).
bool TakeInterrupt(Tcl_Interp *interp) TENSOR_HIDDEN;

// SetError with an -errorcode: one message and its code; or the
// interruption that caused the failure (TakeInterrupt).
template <typename... Pieces>
int RaiseError(Tcl_Interp *interp, const ErrCode &code, Pieces &&...pieces)
{
    if (interp != nullptr && !TakeInterrupt(interp)) {
        SetError(interp, std::forward<Pieces>(pieces)...);
        SetErrorCode(interp, code);
    }
    return TCL_ERROR;
}

/*
 * CatchAtFrame --
 *
 *	Runs the body of a command or of an exported routine, so that no C++
 *	exception (std::bad_alloc from an internal vector or string, on this
 *	thread or passed back from a worker) crosses into Tcl's C frames.
 *
 * Results:
 *	body's result; or TCL_ERROR with "not enough memory to run what"
 *	(MEMORY) for an allocation that failed, "couldn't allocate memory for
 *	tensor" when what is NULL (an exported routine), or the exception's
 *	own text (VALUE) for any other. A NULL interp gets no message.
 */
int FrameFailure(Tcl_Interp *interp, const char *what) noexcept TENSOR_HIDDEN;

template <typename Body>
int CatchAtFrame(Tcl_Interp *interp, const char *what, Body &&body) noexcept
{
    try {
        return body();
    } catch (...) {
        return FrameFailure(interp, what);
    }
}

// Proc as a command procedure that catches as CatchAtFrame does, its own
// word naming what ran.
template <Tcl_ObjCmdProc *Proc>
int GuardedCmd(ClientData clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[]) noexcept
{
    // The word is read only on failure: most calls never need its string.
    try {
        return Proc(clientData, interp, objc, objv);
    } catch (...) {
        return FrameFailure(interp, objc > 0 ? Tcl_GetString(objv[0]) : "");
    }
}

/*
 * CheckInterrupt --
 *
 *	Polls `interp cancel` and the interpreter's limits (`interp limit
 *	-time`, `-commands`) from the interpreter's own thread.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with Tcl's own cancellation or limit message and
 *	error code. A NULL interp is never interrupted.
 */
int CheckInterrupt(Tcl_Interp *interp) TENSOR_HIDDEN;

// Calls CheckInterrupt about once per `perCheck` units of work, so a long
// loop can tick it cheaply on every step: Tick(n) adds n units and returns
// TCL_ERROR once the interpreter was interrupted.
class InterruptPoll {
public:
    InterruptPoll(Tcl_Interp *interp, int64_t perCheck)
        : interp_(interp), perCheck_(perCheck > 0 ? perCheck : 1), left_(perCheck_) {}
    int Tick(int64_t units = 1)
    {
        left_ -= units;
        if (left_ > 0) {
            return TCL_OK;
        }
        left_ = perCheck_;
        return CheckInterrupt(interp_);
    }
private:
    Tcl_Interp *interp_;
    int64_t perCheck_;
    int64_t left_;
};

// Any product of extents is computed here, never by multiplying ints
// where they are read. ExtentProduct gives the exact product of n extents,
// saturated at kExtentProductCap (past any storage the record can hold, so
// nothing overflows), or -1 when an extent is negative; ShapeBytes gives
// the bytes of such a shape of the type, or -1 when Tensor_AllocData would
// refuse it (a negative extent, or more than 2147483647 bytes).
constexpr int64_t kExtentProductCap = int64_t(INT32_MAX) + 1;
int64_t ExtentProduct(int n, const int dims[]) TENSOR_HIDDEN;
int64_t ShapeBytes(int type, int order, const int dims[]) TENSOR_HIDDEN;

// The checks Tensor_AllocData makes before it allocates, with its messages:
// TCL_OK and the storage's size in *bytes (0 for no elements), or
// TCL_ERROR. Lets a computation refuse a result it could not hold before it
// starts.
int CheckTensorStorage(Tcl_Interp *interp, const Tensor *tensor, int64_t *bytes) TENSOR_HIDDEN;

// The shape check of a section copy: equal effective orders and extents,
// with the copy's messages. *nothing tells whether the pair has no element
// to visit: the shared shape is empty or either tensor has no storage.
int CheckSameSectionShape(Tcl_Interp *interp, const Tensor *dst, const int dstLo[],
                          const int dstHi[], const Tensor *src, const int srcLo[],
                          const int srcHi[], bool *nothing) TENSOR_HIDDEN;

// Gives copy (a record without storage) src's type and a copy of src's
// cross-section lo..hi: in its effective shape, or with keepOrder in src's
// order, an index fixed to one value keeping extent 1.
int CopySectionOut(Tcl_Interp *interp, Tensor *copy, const Tensor *src, const int lo[],
                   const int hi[], bool keepOrder) TENSOR_HIDDEN;

// The cross-section parser behind TensorGetSectionIndex, with a step per
// index: lo[k] is the first index visited, hi[k] the last (below lo[k] for a
// negative step). With step NULL a step other than 1 is refused.
int GetSteppedSection(Tcl_Interp *interp, Tcl_Obj *section, const Tensor *tensor, int lo[],
                      int hi[], int step[]) TENSOR_HIDDEN;

// True when some index of a parsed section steps by other than 1.
bool IsStepped(int order, const int step[]) TENSOR_HIDDEN;

// Gives copy (a record without storage) src's type and the elements of the
// stepped section lo..hi by step, in its row-major order: in the section's
// effective shape, or with keepOrder one extent per index of src.
int GatherSection(Tcl_Interp *interp, Tensor *copy, const Tensor *src, const int lo[],
                  const int hi[], const int step[], bool keepOrder) TENSOR_HIDDEN;

// The reverse of GatherSection: copy's elements (of dst's type) back into
// the stepped section of dst.
void ScatterSection(const Tensor *copy, Tensor *dst, const int lo[], const int hi[],
                    const int step[]) TENSOR_HIDDEN;

// The comparison words, the one table of them: "put into ... if" and the
// array export take a word's position (0, "true", takes every element);
// compOpCodes[position] is its comparison code ('<', '>', 'l' for <=, 'g'
// for >=, '=', '!'), as the comparison operators and "listindices" take it.
extern const char *const CompOpTab[8] TENSOR_HIDDEN;
extern const int compOpCodes[7] TENSOR_HIDDEN;

// The comparison code of a comparison word, or 0 for any other word.
int ComparisonCode(const char *word) TENSOR_HIDDEN;

#endif // TENSOR_INT_H
