// objcmd_fuzz.cc --
//
//	The words of a tensor's object command: subcommands, sections,
//	operators and operand kinds with arbitrary arguments, run against
//	tensors of every element type and of several shapes in a fresh
//	interpreter; and the words of tensor::create. The input is read as a
//	Tcl list (never evaluated as a script); its first byte picks the tensor
//	whose command runs (or tensor::create), its elements are the words. Inputs that would write files or read any file
//	or channel (the standard ones included) are skipped: the readers have a
//	target of their own. Afterwards every tensor must be well formed and a
//	failure must have left one message.

#include "fuzz.h"

#include <vector>

namespace {

const char *const setup =
    "tensor::create A -type double -initial {{1 -2 3} {4 5 -6} {7 8 0}}\n"
    "tensor::create B -type float -initial {0.5 -1 2 4}\n"
    "tensor::create C -type int -size {2 3 4}; C sequence\n"
    "tensor::create D -type byte -initial 200\n"
    "tensor::create E -type short -size {0 3}\n"
    "tensor::create F -type unsigned -initial {1 2 3 4 5}\n"
    "tensor::create G -type double -size {2 1 1 1 1 1 1 1 1 1 1 1 1 1 1 2}\n"
    "tensor::create Z -type byte -size {65536 65536 0}\n"
    "tensor::create x -type int -initial {3 0 1}\n";
const char *const names[] = {"A", "B", "C", "D", "E", "F", "G", "Z", "x"};

bool Refused(const char *word)
{
    static const char *const refused[] = {"write", "writechannel", "channel", "file",
                                          "-initfile", "-initchannel"};
    for (const char *r : refused) {
        if (strcmp(word, r) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    FuzzInterp();   // Tcl_FindExecutable, once
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    Tcl_Size argc;
    const char **argv;
    if (Tcl_SplitList(nullptr, text.c_str(), &argc, &argv) != TCL_OK) {
        return 0;
    }
    bool refused = false;
    for (int i = 0; i < argc; i++) {
        refused = refused || Refused(argv[i]);
    }
    if (refused) {
        Tcl_Free(reinterpret_cast<char *>(argv));
        return 0;
    }
    Tcl_Interp *interp = Tcl_CreateInterp();
    FUZZ_CHECK(Tensor_Init(interp) == TCL_OK);
    FuzzEval(interp, setup);

    const int nNames = sizeof names / sizeof names[0];
    // A first byte of 0x80 or more runs tensor::create with the words.
    std::vector<Tcl_Obj *> objv;
    objv.push_back(Tcl_NewStringObj(data[0] & 0x80 ? "tensor::create"
                                                   : names[data[0] % nNames], -1));
    for (int i = 0; i < argc; i++) {
        objv.push_back(Tcl_NewStringObj(argv[i], -1));
    }
    Tcl_Free(reinterpret_cast<char *>(argv));
    EvalWords(interp, objv, names, nNames);
    Tcl_DeleteInterp(interp);
    return 0;
}
