// matrix.cc --
//
//	The edges of tensor::linalg: input tensors read whole into
//	column-major doubles, output tensors staged and then installed all at
//	once, and the shape checks and messages they share.

#include "linalgInt.h"

#include <string>

namespace {

// Square tiles for the transposing copies, small enough that a tile of the
// source and one of the destination stay in the first-level cache.
constexpr int kTile = 32;

// Rows of a tile poll for cancellation between them.
constexpr int64_t kPollElems = 1 << 22;

// Refuses a name that another command holds, as tensor::create does.
int CheckOutputName(Tcl_Interp *interp, Tcl_Obj *name)
{
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, Tcl_GetString(name), &info) &&
        Tensor_Lookup(interp, Tcl_GetString(name)) == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", name), "A command named \"", name,
                          "\" already exists");
    }
    return TCL_OK;
}

template <typename T>
void CopyColumnMajor(const T *src, int rows, int cols, Matrix *m)
{
    const int ld = m->ld();
    double *dst = m->data();
    for (int i0 = 0; i0 < rows; i0 += kTile) {
        const int i1 = i0 + kTile < rows ? i0 + kTile : rows;
        for (int j0 = 0; j0 < cols; j0 += kTile) {
            const int j1 = j0 + kTile < cols ? j0 + kTile : cols;
            for (int i = i0; i < i1; i++) {
                const T *row = src + static_cast<int64_t>(i) * cols;
                for (int j = j0; j < j1; j++) {
                    dst[i + static_cast<int64_t>(j) * ld] = LoadAs<T>(row[j]);
                }
            }
        }
    }
}

// The row-major position of the first element that is not finite, or -1.
template <typename T>
int64_t FirstNonFinite(const T *src, int64_t n)
{
    if constexpr (std::is_floating_point_v<T>) {
        for (int64_t k = 0; k < n; k++) {
            if (!std::isfinite(src[k])) {
                return k;
            }
        }
    } else {
        (void)src;
        (void)n;
    }
    return -1;
}

} // namespace

int NoMemory(Tcl_Interp *interp)
{
    return RaiseError(interp, ErrCode("MEMORY"), "not enough memory for tensor::linalg");
}

int LapackRefused(Tcl_Interp *interp, const char *routine, int info)
{
    if (info == kLapackNoMemory) {
        return TCL_ERROR;
    }
    return RaiseError(interp, ErrCode("VALUE", routine), "LAPACK's ", routine,
                      " refused its argument ", -info);
}

int AllocMatrix(Tcl_Interp *interp, Matrix *m, int rows, int cols, bool zero)
{
    m->rows = rows;
    m->cols = cols;
    const int64_t n = static_cast<int64_t>(m->ld()) * (cols > 0 ? cols : 1);
    if (!m->buf.Alloc(n)) {
        return NoMemory(interp);
    }
    if (zero) {
        memset(m->data(), 0, sizeof(double) * static_cast<size_t>(n));
    }
    return TCL_OK;
}

int LookupInput(Tcl_Interp *interp, Tcl_Obj *name, Tensor **t)
{
    *t = Tensor_Lookup(interp, Tcl_GetString(name));
    if (*t == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", name), "\"", name, "\" is not a tensor");
    }
    return TCL_OK;
}

int RequireMatrix(Tcl_Interp *interp, Tcl_Obj *name, const Tensor *t)
{
    if (t->order != 2) {
        return RaiseError(interp, ErrCode("SHAPE", name), "\"", name,
                          "\" is not a matrix: its order is ", t->order);
    }
    return TCL_OK;
}

int RequireSquare(Tcl_Interp *interp, Tcl_Obj *name, const Tensor *t)
{
    if (RequireMatrix(interp, name, t) != TCL_OK) {
        return TCL_ERROR;
    }
    if (t->dims[0] != t->dims[1]) {
        return RaiseError(interp, ErrCode("SHAPE", name), "matrix \"", name,
                          "\" is not square: ", t->dims[0], " x ", t->dims[1]);
    }
    return TCL_OK;
}

int RequireVectorOrMatrix(Tcl_Interp *interp, Tcl_Obj *name, const Tensor *t)
{
    if (t->order != 1 && t->order != 2) {
        return RaiseError(interp, ErrCode("SHAPE", name), "\"", name,
                          "\" is neither a vector nor a matrix: its order is ", t->order);
    }
    return TCL_OK;
}

int ReadMatrix(Tcl_Interp *interp, Tcl_Obj *name, const Tensor *t, Matrix *m)
{
    const int rows = t->dims[0];
    const int cols = t->order == 2 ? t->dims[1] : 1;
    if (AllocMatrix(interp, m, rows, cols, false) != TCL_OK) {
        return TCL_ERROR;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    if (n == 0) {
        return TCL_OK;
    }
    const int64_t bad = DispatchType(t->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return FirstNonFinite(static_cast<const T *>(t->data), n);
    });
    if (bad >= 0) {
        Tcl_Obj *index = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(index);
        if (t->order == 2) {
            Tcl_ListObjAppendElement(nullptr, index, Tcl_NewWideIntObj(bad / cols));
            Tcl_ListObjAppendElement(nullptr, index, Tcl_NewWideIntObj(bad % cols));
        } else {
            Tcl_ListObjAppendElement(nullptr, index, Tcl_NewWideIntObj(bad));
        }
        RaiseError(interp, ErrCode("VALUE", "NONFINITE", name), "\"", name,
                   "\" holds a NaN or an infinity at {", index, "}");
        Tcl_DecrRefCount(index);
        return TCL_ERROR;
    }
    InterruptPoll poll(interp, kPollElems);
    if (poll.Tick(n) != TCL_OK) {
        return TCL_ERROR;
    }
    DispatchType(t->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        CopyColumnMajor(static_cast<const T *>(t->data), rows, cols, m);
    });
    return TCL_OK;
}

void WriteRowMajor(const Matrix &m, int rows, int cols, double *dst)
{
    const int ld = m.ld();
    const double *src = m.data();
    for (int j0 = 0; j0 < cols; j0 += kTile) {
        const int j1 = j0 + kTile < cols ? j0 + kTile : cols;
        for (int i0 = 0; i0 < rows; i0 += kTile) {
            const int i1 = i0 + kTile < rows ? i0 + kTile : rows;
            for (int j = j0; j < j1; j++) {
                const double *col = src + static_cast<int64_t>(j) * ld;
                for (int i = i0; i < i1; i++) {
                    dst[static_cast<int64_t>(i) * cols + j] = col[i];
                }
            }
        }
    }
}

Outputs::~Outputs()
{
    for (Slot &slot : slots_) {
        Tensor_FreeData(&slot.staged);
    }
}

// The command a name stands for, as Tcl resolves it: the full name of the
// command it finds, else the one Tensor_Register would create (an
// unqualified name in the global namespace, a relative qualified one in
// the current namespace), every run of two or more colons one separator.
// So "q", "::q" and ":::q" are one output.
static std::string OutputKey(Tcl_Interp *interp, Tcl_Obj *name)
{
    const char *s = Tcl_GetString(name);
    Tcl_Command cmd = Tcl_FindCommand(interp, s, nullptr, 0);
    if (cmd != nullptr) {
        Tcl_Obj *full = Tcl_NewObj();
        Tcl_IncrRefCount(full);
        Tcl_GetCommandFullName(interp, cmd, full);
        std::string key = Tcl_GetString(full);
        Tcl_DecrRefCount(full);
        return key;
    }
    std::string key;
    if (strstr(s, "::") == nullptr) {
        key = "::";
    } else if (s[0] != ':' || s[1] != ':') {
        key = Tcl_GetCurrentNamespace(interp)->fullName;
        if (key != "::") {
            key += "::";
        }
    }
    for (const char *p = s; *p != '\0';) {
        if (p[0] == ':' && p[1] == ':') {
            while (*p == ':') {
                p++;
            }
            if (key.size() < 2 || key.compare(key.size() - 2, 2, "::") != 0) {
                key += "::";
            }
        } else {
            key += *p++;
        }
    }
    return key;
}

int Outputs::Add(Tcl_Interp *interp, Tcl_Obj *name)
{
    const std::string key = OutputKey(interp, name);
    for (const Slot &slot : slots_) {
        if (OutputKey(interp, slot.name) == key) {
            return RaiseError(interp, ErrCode("ARGS", name), "output \"", name,
                              "\" is named twice");
        }
    }
    if (CheckOutputName(interp, name) != TCL_OK) {
        return TCL_ERROR;
    }
    Slot slot;
    slot.name = name;
    memset(&slot.staged, 0, sizeof(Tensor));
    slot.staged.type = TENSOR_DOUBLE;
    slots_.push_back(slot);
    return TCL_OK;
}

int Outputs::Shape(Tcl_Interp *interp, int i, int order, const int dims[], double **data)
{
    Tensor *t = &slots_[static_cast<size_t>(i)].staged;
    Tensor_FreeData(t);
    t->order = order;
    int64_t n = 1;
    for (int k = 0; k < order; k++) {
        t->dims[k] = dims[k];
        n *= dims[k];
    }
    if (n * static_cast<int64_t>(sizeof(double)) > INT_MAX) {
        Tcl_Obj *name = slots_[static_cast<size_t>(i)].name;
        return RaiseError(interp, ErrCode("MEMORY", name), "result \"", name,
                          "\" would take more than 2147483647 bytes");
    }
    if (Tensor_AllocData(interp, t) != TCL_OK) {
        SetErrorCode(interp, ErrCode("MEMORY", slots_[static_cast<size_t>(i)].name));
        return TCL_ERROR;
    }
    *data = static_cast<double *>(t->data);
    return TCL_OK;
}

int Outputs::Commit(Tcl_Interp *interp)
{
    // Every check and allocation first, so that installing cannot fail
    // half-way.
    std::vector<Tensor *> target(slots_.size(), nullptr);
    std::vector<NewTensor> fresh(slots_.size());
    for (size_t i = 0; i < slots_.size(); i++) {
        if (CheckOutputName(interp, slots_[i].name) != TCL_OK) {
            return TCL_ERROR;
        }
        target[i] = Tensor_Lookup(interp, Tcl_GetString(slots_[i].name));
        if (target[i] == nullptr && !fresh[i].Alloc()) {
            return NoMemory(interp);
        }
    }
    for (size_t i = 0; i < slots_.size(); i++) {
        Tensor *dst = target[i];
        if (dst != nullptr) {
            Tensor_FreeData(dst);
        } else {
            dst = fresh[i].get();
        }
        *dst = slots_[i].staged;
        slots_[i].staged.data = nullptr;
        if (target[i] == nullptr) {
            fresh[i].Register(interp, slots_[i].name);
        }
    }
    return TCL_OK;
}
