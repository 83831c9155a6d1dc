// fuzz.h --
//
//	Shared by the fuzz targets: one interpreter with the package loaded for
//	the whole run, the checks every target makes after a call, and a
//	channel over the fuzzer's bytes or collecting what a writer makes.

#ifndef TENSOR_FUZZ_H
#define TENSOR_FUZZ_H

#include <tcl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tensor.h"

// A broken promise of the package: report and stop, so that libFuzzer keeps
// the input.
#define FUZZ_CHECK(cond)                                                     \
    do {                                                                     \
        if (!(cond)) {                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                    #cond);                                                  \
            abort();                                                         \
        }                                                                    \
    } while (0)

inline Tcl_Interp *FuzzInterp()
{
    static Tcl_Interp *interp = [] {
        Tcl_FindExecutable(nullptr);
        Tcl_Interp *i = Tcl_CreateInterp();
        if (Tensor_Init(i) != TCL_OK) {
            fprintf(stderr, "Tensor_Init: %s\n", Tcl_GetStringResult(i));
            abort();
        }
        return i;
    }();
    return interp;
}

// Runs a script that must succeed (fixtures of the targets).
inline void FuzzEval(Tcl_Interp *interp, const char *script)
{
    if (Tcl_Eval(interp, script) != TCL_OK) {
        fprintf(stderr, "%s: %s\n", script, Tcl_GetStringResult(interp));
        abort();
    }
}

// An error leaves exactly one, non-empty message.
inline void CheckErrorMessage(Tcl_Interp *interp)
{
    Tcl_Size len;
    Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &len);
    FUZZ_CHECK(len > 0);
}

// A record the package filled is well formed: order in range, storage
// present exactly when there are elements.
inline void CheckRecord(const Tensor *t)
{
    FUZZ_CHECK(t->type >= 0 && t->type <= 5);
    FUZZ_CHECK(t->order >= 0 && t->order <= TENSOR_MAX_ORDER);
    // The exact element count, saturated: extents before a zero may
    // multiply past any limit.
    int64_t n = 1;
    for (int i = 0; i < t->order; i++) {
        FUZZ_CHECK(t->dims[i] >= 0);
        n *= t->dims[i];
        if (n > INT32_MAX) {
            n = int64_t(INT32_MAX) + 1;
        }
    }
    FUZZ_CHECK(n * Tensor_ElemSize(t->type) <= INT32_MAX);
    FUZZ_CHECK((n == 0) == (t->data == nullptr));
}

// A channel over a byte buffer, so that the readers see the fuzzer's bytes
// through the real channel machinery (buffering, translation, end of
// input); what is written to it collects in out.
struct MemChannel {
    const uint8_t *data;
    size_t size;
    size_t pos;
    std::string *out;
};

inline int MemClose(ClientData instance, Tcl_Interp *)
{
    delete static_cast<MemChannel *>(instance);
    return 0;
}

inline int MemInput(ClientData instance, char *buf, int toRead, int *errorCode)
{
    MemChannel *m = static_cast<MemChannel *>(instance);
    size_t n = m->size - m->pos;
    if (n > static_cast<size_t>(toRead)) {
        n = static_cast<size_t>(toRead);
    }
    memcpy(buf, m->data + m->pos, n);
    m->pos += n;
    *errorCode = 0;
    return static_cast<int>(n);
}

inline int MemOutput(ClientData instance, const char *buf, int toWrite,
                     int *errorCode)
{
    MemChannel *m = static_cast<MemChannel *>(instance);
    *errorCode = 0;
    if (m->out == nullptr) {
        *errorCode = EINVAL;
        return -1;
    }
    m->out->append(buf, static_cast<size_t>(toWrite));
    return toWrite;
}

inline void MemWatch(ClientData, int) {}

inline int MemGetHandle(ClientData, int, ClientData *)
{
    return TCL_ERROR;
}

inline const Tcl_ChannelType *MemChannelType()
{
    static Tcl_ChannelType type = [] {
        Tcl_ChannelType t;
        memset(&t, 0, sizeof t);
        t.typeName = "fuzzmem";
        t.version = TCL_CHANNEL_VERSION_5;
        t.closeProc = MemClose;
        t.inputProc = MemInput;
        t.outputProc = MemOutput;
        t.watchProc = MemWatch;
        t.getHandleProc = MemGetHandle;
        return t;
    }();
    return &type;
}

// A readable channel over a copy-free view of data, or a writable one that
// appends to *out; the caller closes it with Tcl_Close.
inline Tcl_Channel OpenMemChannel(const uint8_t *data, size_t size,
                                  std::string *out = nullptr)
{
    static int serial = 0;
    char name[32];
    snprintf(name, sizeof name, "fuzzmem%d", serial++);
    return Tcl_CreateChannel(MemChannelType(), name,
                             new MemChannel{data, size, 0, out},
                             out ? TCL_WRITABLE : TCL_READABLE);
}

// The channel options a reader must leave as it found them, in one string.
inline std::string ChannelOptions(Tcl_Channel chan)
{
    std::string all;
    for (const char *name : {"-translation", "-encoding", "-eofchar"}) {
        Tcl_DString value;
        Tcl_DStringInit(&value);
        FUZZ_CHECK(Tcl_GetChannelOption(nullptr, chan, name, &value) == TCL_OK);
        all += Tcl_DStringValue(&value);
        all += "|";
        Tcl_DStringFree(&value);
    }
    return all;
}

// Reads back through TensorRead the bytes a writer made of t: the copy must
// equal t, and nothing may follow its last element.
inline void CheckReadBack(Tcl_Interp *interp, const Tensor *t, const std::string &bytes)
{
    Tcl_Channel in = OpenMemChannel(reinterpret_cast<const uint8_t *>(bytes.data()),
                                    bytes.size());
    Tensor back;
    memset(&back, 0, sizeof back);
    FUZZ_CHECK(TensorRead(interp, &back, in) == TCL_OK);
    FUZZ_CHECK(back.type == t->type && back.order == t->order);
    FUZZ_CHECK(memcmp(back.dims, t->dims, sizeof(int) * t->order) == 0);
    if (t->data != nullptr) {
        FUZZ_CHECK(back.data != nullptr);
        FUZZ_CHECK(memcmp(back.data, t->data,
                          static_cast<size_t>(Tensor_NElements(t)) *
                              Tensor_ElemSize(t->type)) == 0);
    }
    char extra;
    FUZZ_CHECK(Tcl_Read(in, &extra, 1) == 0);
    Tensor_FreeData(&back);
    Tcl_Close(nullptr, in);
}

// The bytes that write(channel) puts on a writable channel, which must
// succeed.
template <typename Write>
inline std::string WrittenBytes(Write write)
{
    std::string bytes;
    Tcl_Channel out = OpenMemChannel(nullptr, 0, &bytes);
    FUZZ_CHECK(write(out) == TCL_OK);
    Tcl_Close(nullptr, out);
    return bytes;
}

// A failed read leaves one message and no storage.
inline void CheckFailedRead(Tcl_Interp *interp, const Tensor *t)
{
    CheckErrorMessage(interp);
    FUZZ_CHECK(t->data == nullptr);
}

// Reads one tensor from chan into *t by TensorRead: true with a well-formed
// record, or false after a failure that kept its promises. Either way the
// channel's options must be as they were.
inline bool CheckedRead(Tcl_Interp *interp, Tcl_Channel chan, Tensor *t)
{
    const std::string before = ChannelOptions(chan);
    memset(t, 0, sizeof *t);
    t->data = reinterpret_cast<void *>(1);   // "no storage" is the reader's job
    const int code = TensorRead(interp, t, chan);
    FUZZ_CHECK(ChannelOptions(chan) == before);
    if (code != TCL_OK) {
        CheckFailedRead(interp, t);
        return false;
    }
    CheckRecord(t);
    return true;
}

// Runs the words as one command, never as a script, and releases them: a
// failure must be TCL_ERROR with one message. Then every fixture must still
// name a well-formed tensor.
inline void EvalWords(Tcl_Interp *interp, const std::vector<Tcl_Obj *> &objv,
                      const char *const names[], int nNames)
{
    for (Tcl_Obj *obj : objv) {
        Tcl_IncrRefCount(obj);
    }
    int code = Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), 0);
    if (code != TCL_OK) {
        FUZZ_CHECK(code == TCL_ERROR);
        CheckErrorMessage(interp);
    }
    for (Tcl_Obj *obj : objv) {
        Tcl_DecrRefCount(obj);
    }
    for (int i = 0; i < nNames; i++) {
        Tensor *t = Tensor_Lookup(interp, names[i]);
        FUZZ_CHECK(t != nullptr);
        CheckRecord(t);
    }
}

#endif // TENSOR_FUZZ_H
