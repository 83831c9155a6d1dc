// init.cc --
//
//	Package entry, the tensor registry (one command per tensor),
//	tensor::exists and the array getters for other extensions.

#include "cmdInt.h"

#include "../core/parallel.h"

#include <atomic>

extern "C" int Tensor_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6-", 0) == nullptr) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "tensor::create", TensorCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "tensor::exists", IsTensorCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "tensor::expr", TensorExprCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "tensor::config", TensorConfigCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "tensor::info", TensorInfoCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "tensor::photo", TensorPhotoCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "tensor::readcsv", TensorReadCsvCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "tensor::linalg", TensorLinalgCmd, nullptr, nullptr);
    Tcl_PkgProvideEx(interp, "Tensor", "4.0", nullptr);
    return TCL_OK;
}

namespace {

// Atomic, as interpreters of other threads change it too; they only make
// a cache here look again.
std::atomic<uint64_t> registryGeneration{1};

void BumpGeneration()
{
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

void FreeTensor(Tensor *tensor)
{
    Tensor_FreeData(tensor);
    Tcl_Free(reinterpret_cast<char *>(tensor));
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
    Tcl_EventuallyFree(clientData, FreeTensorProc);
}

// A rename trace on each tensor command tells the name caches that its
// name changed; deletion comes through DeleteTensor.
extern "C" Tcl_Command Tensor_Register(Tcl_Interp *interp, Tensor *tensor,
                                       const char *name)
{
    Tcl_Command cmd = Tcl_CreateObjCommand(interp, name, TensorObjCmd, tensor, DeleteTensor);
    BumpGeneration();
    if (cmd != nullptr) {
        Tcl_TraceCommand(interp, name, TCL_TRACE_RENAME, RenameTrace, nullptr);
    }
    return cmd;
}

extern "C" Tensor *Tensor_Lookup(Tcl_Interp *interp, const char *name)
{
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, name, &info) ||
        info.objProc != TensorObjCmd) {
        return nullptr;
    }
    return static_cast<Tensor *>(info.objClientData);
}

int IsTensorCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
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
        N *out = AttemptAllocArray<N>(static_cast<size_t>(n));
        if (out == nullptr) {
            return RaiseError(interp, ErrCode("MEMORY"), "out of memory");
        }
        DispatchType(t->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T *src = static_cast<const T *>(t->data);
            ParallelFor(n, int64_t(1) << 16, [&](int64_t b, int64_t e) {
                for (int64_t i = b; i < e; i++) {
                    out[i] = static_cast<N>(LoadAs<T>(src[i]));
                }
            });
        });
        *array = out;
        *mustFree = 1;
        return TCL_OK;
    }
    Tcl_Size argc;
    const char **argv;
    if (Tcl_SplitList(interp, name, &argc, &argv) != TCL_OK) {
        return TCL_ERROR;
    }
    *length = argc;
    N *out = AttemptAllocArray<N>(static_cast<size_t>(argc));
    if (out == nullptr) {
        Tcl_Free(reinterpret_cast<char *>(argv));
        return RaiseError(interp, ErrCode("MEMORY"), "out of memory");
    }
    for (int i = 0; i < argc; i++) {
        double v;
        if (Tcl_GetDouble(interp, argv[i], &v) != TCL_OK) {
            Tcl_Free(reinterpret_cast<char *>(out));
            Tcl_Free(reinterpret_cast<char *>(argv));
            return TCL_ERROR;
        }
        out[i] = static_cast<N>(v);
    }
    Tcl_Free(reinterpret_cast<char *>(argv));
    *array = out;
    *mustFree = 1;
    return TCL_OK;
}

} // namespace

extern "C" int Tensor_GetDoubleArray(Tcl_Interp *interp, const char *name,
                                     double **array, int *length, int *mustFree)
{
    return GetNativeArray(interp, name, TENSOR_DOUBLE, array, length, mustFree);
}

extern "C" int Tensor_GetFloatArray(Tcl_Interp *interp, const char *name,
                                    float **array, int *length, int *mustFree)
{
    return GetNativeArray(interp, name, TENSOR_FLOAT, array, length, mustFree);
}
