// linalg_fuzz.cc --
//
//	The words of tensor::linalg: subcommands, tensor names and options
//	with arbitrary arguments, against matrices of every element type and
//	of awkward shapes (empty, singular, not finite, order 0 and 3) in a
//	fresh interpreter. The input is read as a Tcl list (never evaluated as
//	a script) of the words after tensor::linalg. Afterwards every tensor,
//	fixture or result, must be well formed and a failure must have left one
//	message; a fixture may only have been replaced whole by a result.

#include "fuzz.h"

#include <vector>

namespace {

const char *const setup =
    "tensor::config -linalgthreads 1\n"
    "tensor::create A -initial {{4 1 0} {1 3 1} {0 1 2}}\n"
    "tensor::create B -type float -initial {{1 2 3} {4 5 6}}\n"
    "tensor::create C -type int -initial {1 -2 3}\n"
    "tensor::create D -type byte -size {0 0}\n"
    "tensor::create E -type short -size {3 0}\n"
    "tensor::create S -type unsigned -initial {{1 2} {2 4}}\n"
    "tensor::create F -initial {{1 Inf} {0 1}}\n"
    "tensor::create T -size {2 2 2}\n"
    "tensor::create Z -size {}\n";
const char *const names[] = {"A", "B", "C", "D", "E", "S", "F", "T", "Z"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInterp();   // Tcl_FindExecutable, once
    std::string text(reinterpret_cast<const char *>(data), size);
    Tcl_Size argc;
    const char **argv;
    if (Tcl_SplitList(nullptr, text.c_str(), &argc, &argv) != TCL_OK) {
        return 0;
    }
    Tcl_Interp *interp = Tcl_CreateInterp();
    FUZZ_CHECK(Tensor_Init(interp) == TCL_OK);
    FuzzEval(interp, setup);

    std::vector<Tcl_Obj *> objv;
    objv.push_back(Tcl_NewStringObj("tensor::linalg", -1));
    for (int i = 0; i < argc; i++) {
        objv.push_back(Tcl_NewStringObj(argv[i], -1));
    }
    EvalWords(interp, objv, names, sizeof names / sizeof names[0]);
    // Every word that now names a tensor (the outputs) is well formed.
    for (int i = 0; i < argc; i++) {
        Tensor *t = Tensor_Lookup(interp, argv[i]);
        if (t != nullptr) {
            CheckRecord(t);
        }
    }
    Tcl_Free(reinterpret_cast<char *>(argv));
    Tcl_DeleteInterp(interp);
    return 0;
}
