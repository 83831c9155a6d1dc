// init.cc --
//
//	Package entry, the tensor registry (one command per tensor),
//	tensor::exists and the array getters for other extensions.

#include "cmdInt.h"
#include "../core/storage.h"
#include "../core/parallel.h"

#include <atomic>

/*
 * Tensor_Init --
 *
 *	Package entry: creates the tensor:: commands and provides Tensor 4.0.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when Tcl's stub table cannot be bound.
 */
extern "C" int Tensor_Init(Tcl_Interp *interp) noexcept
{
    if (Tcl_InitStubs(interp, "8.6-", 0) == nullptr) {
        return TCL_ERROR;
    }
    // TensorExprCmd, exported, catches at its own frame.
    const PackageCommand commands[] = {
        {"tensor::create", GuardedCmd<TensorCreateCmd>},
        {"tensor::exists", GuardedCmd<TensorExistsCmd>},
        {"tensor::expr", TensorExprCmd},
        {"tensor::config", GuardedCmd<TensorConfigCmd>},
        {"tensor::info", GuardedCmd<TensorInfoCmd>},
        {"tensor::readcsv", GuardedCmd<TensorReadCsvCmd>},
        {"tensor::split", GuardedCmd<TensorSplitCmd>},
        photoCommand,
        linalgCommand,
    };
    for (const PackageCommand &c : commands) {
        Tcl_CreateObjCommand(interp, c.name, c.proc, nullptr, nullptr);
    }
    Tcl_PkgProvideEx(interp, "Tensor", "4.0", nullptr);
    return TCL_OK;
}

namespace {

// Atomic, as interpreters of other threads change it too; they only make
// a cache here look again.
std::atomic<uint64_t> registryGeneration{1};

void BumpGeneration()
{
    // Relaxed order suffices because the counter publishes no other data, and an atomic add loses
    // no step when two threads bump at once.
    registryGeneration.fetch_add(1, std::memory_order_relaxed);
}

void RenameTrace(ClientData, Tcl_Interp *, const char *, const char *, int)
{
    BumpGeneration();
}

} // namespace

uint64_t TensorRegistryGeneration()
{
    return registryGeneration.load(std::memory_order_relaxed);
}

// Tcl_FreeProc's argument is char * in Tcl 8, void * in Tcl 9.
#if TCL_MAJOR_VERSION >= 9
static void FreeTensorProc(void *blockPtr)
#else
static void FreeTensorProc(char *blockPtr)
#endif
{
    FreeTensor(reinterpret_cast<Tensor *>(blockPtr));
}

// The record may be in use by an operation that ran a script (a variable
// trace, a reflected channel) which deleted the command: Tcl_EventuallyFree
// waits for that operation's Tcl_Release.
void DeleteTensor(ClientData clientData)
{
    BumpGeneration();
    // A script that deletes tensors wants their memory back.
    ReleaseSpareStorage();
    Tcl_EventuallyFree(clientData, FreeTensorProc);
}

/*
 * Tensor_Register --
 *
 *	Makes tensor the record of a new tensor command name, which then owns
 *	it. A rename trace on the command, and the count bumped here, tell the
 *	name caches that the name changed; deletion comes through
 *	DeleteTensor.
 *
 * Results:
 *	The command's token.
 *
 * Side effects:
 *	An existing command of that name is replaced.
 */
extern "C" Tcl_Command Tensor_Register(Tcl_Interp *interp, Tensor *tensor,
                                       const char *name) noexcept
{
    Tcl_Command cmd =
        Tcl_CreateObjCommand(interp, name, tensorObjProc, tensor, DeleteTensor);
    BumpGeneration();
    if (cmd != nullptr) {
        Tcl_TraceCommand(interp, name, TCL_TRACE_RENAME, RenameTrace, nullptr);
    }
    return cmd;
}

/*
 * Tensor_Lookup --
 *
 *	The record of the tensor command name, resolved as Tcl resolves
 *	command names.
 *
 * Results:
 *	The record, or NULL when name is no tensor command; the
 *	interpreter result is never set.
 */
extern "C" Tensor *Tensor_Lookup(Tcl_Interp *interp, const char *name) noexcept
{
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, name, &info) ||
        info.objProc != tensorObjProc) {
        return nullptr;
    }
    return static_cast<Tensor *>(info.objClientData);
}

int TensorExistsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        return RaiseError(interp, ErrCode("ARGS"), "Usage:\n\t", objv[0], " cmdName");
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(
        Tensor_Lookup(interp, Tcl_GetString(objv[1])) != nullptr));
    return TCL_OK;
}

namespace {

// The shared body of the two array getters; N is the native type handed
// out.
template <typename N>
int GetNativeArray(Tcl_Interp *interp, const char *name, int nativeType,
                   N **array, int *length, int *mustFree)
{
    *mustFree = 0;
    Tensor *t = Tensor_Lookup(interp, name);
    if (t != nullptr) {
        if (t->order != 1) {
            return RaiseError(interp, ErrCode("SHAPE"), "array must be order 1 tensor");
        }
        int n = t->dims[0];
        *length = n;
        if (t->type == nativeType) {
            *array = static_cast<N *>(t->data);
            return TCL_OK;
        }
        TclBlock<N> copy;
        if (!copy.Alloc(n)) {
            return RaiseError(interp, ErrCode("MEMORY"), "out of memory");
        }
        N *out = copy.get();
        DispatchType(t->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T *src = static_cast<const T *>(t->data);
            ParallelFor(n, int64_t(1) << 16, [&](int64_t b, int64_t e) {
                for (int64_t i = b; i < e; i++) {
                    out[i] = static_cast<N>(LoadAs<T>(src[i]));
                }
            });
        });
        *array = copy.release();
        *mustFree = 1;
        return TCL_OK;
    }
    Tcl_Size argc;
    const char **argv;
    if (Tcl_SplitList(interp, name, &argc, &argv) != TCL_OK) {
        return TCL_ERROR;
    }
    TclBlock<const char *> words(argv);
    *length = argc;
    TclBlock<N> out;
    if (!out.Alloc(argc)) {
        return RaiseError(interp, ErrCode("MEMORY"), "out of memory");
    }
    for (int i = 0; i < argc; i++) {
        double v;
        if (GetValueFromString(interp, argv[i], &v) != TCL_OK) {
            return TCL_ERROR;
        }
        out[i] = static_cast<N>(v);
    }
    *array = out.release();
    *mustFree = 1;
    return TCL_OK;
}

} // namespace

/*
 * Tensor_GetDoubleArray --
 *
 *	An order-1 tensor, or a Tcl list of numbers, as an array of doubles:
 *	a double tensor lends its storage, anything else is copied.
 *
 * Results:
 *	TCL_OK with *array and *length set and *mustFree 1 when the caller
 *	releases the copy with Tcl_Free; or TCL_ERROR with a message.
 */
extern "C" int Tensor_GetDoubleArray(Tcl_Interp *interp, const char *name,
                                     double **array, int *length, int *mustFree) noexcept
{
    return GetNativeArray(interp, name, TENSOR_DOUBLE, array, length, mustFree);
}

/*
 * Tensor_GetFloatArray --
 *
 *	Tensor_GetDoubleArray for floats.
 */
extern "C" int Tensor_GetFloatArray(Tcl_Interp *interp, const char *name,
                                    float **array, int *length, int *mustFree) noexcept
{
    return GetNativeArray(interp, name, TENSOR_FLOAT, array, length, mustFree);
}
