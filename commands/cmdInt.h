// cmdInt.h --
//
//	Internal interface of the command layer: the object command frame and
//	the routines it dispatches to, one per subcommand. Nothing here is
//	exported.

#ifndef TENSOR_CMD_INT_H
#define TENSOR_CMD_INT_H

#include "../core/cmdtable.h"

#define CMD_HIDDEN TENSOR_HIDDEN

int TensorCreateCmd(ClientData, Tcl_Interp *interp, int objc,
              Tcl_Obj *const objv[]) CMD_HIDDEN;
int TensorExistsCmd(ClientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const objv[]) CMD_HIDDEN;
int TensorConfigCmd(ClientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[]) CMD_HIDDEN;
int TensorInfoCmd(ClientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]) CMD_HIDDEN;
int TensorReadCsvCmd(ClientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[]) CMD_HIDDEN;
int TensorObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const objv[]) CMD_HIDDEN;
// The procedure of every tensor command, which tells a tensor's command
// from others.
inline constexpr Tcl_ObjCmdProc *tensorObjProc = GuardedCmd<TensorObjCmd>;

// Gives a failed read or write of a named file or channel the name as the
// detail of its error code, when the fault is of class IO: the format's
// reader and writer see only a channel and raise the class alone (or with
// the format word). Returns TCL_ERROR.
int NameIoFault(Tcl_Interp *interp, Tcl_Obj *name) CMD_HIDDEN;

// Sets the interpreter result to the usage text of a tensor command, and
// a suggestion when the word unknown (may be NULL) is close to one the
// command knows; the caller returns TCL_ERROR.
void TensorObjUsage(Tcl_Interp *interp, const char *name,
                    Tcl_Obj *unknown = nullptr) CMD_HIDDEN;

// The word of words closest to word by edit distance, when it is close
// enough to be a likely typing slip; NULL otherwise.
const char *ClosestWord(const char *word, const char *const words[], int nWords) CMD_HIDDEN;

// The command delete procedure: FreeTensor, deferred while the record is
// preserved.
void DeleteTensor(ClientData clientData) CMD_HIDDEN;

// Structural subcommands: the whole tensor, words from objv[1].
int SubcmdFlipIndices(Tcl_Interp *, Tensor *, int objc, Tcl_Obj *const objv[]) CMD_HIDDEN;
int SubcmdPermuteIndices(Tcl_Interp *, Tensor *, int objc, Tcl_Obj *const objv[]) CMD_HIDDEN;
int SubcmdReshape(Tcl_Interp *, Tensor *, int objc, Tcl_Obj *const objv[]) CMD_HIDDEN;
int SubcmdSwap(Tcl_Interp *, Tensor *, int objc, Tcl_Obj *const objv[]) CMD_HIDDEN;
int SubcmdPermute(Tcl_Interp *, Tensor *, int objc, Tcl_Obj *const objv[]) CMD_HIDDEN;
int SubcmdDelete(Tcl_Interp *, Tensor *, int objc, Tcl_Obj *const objv[]) CMD_HIDDEN;
int SubcmdInsert(Tcl_Interp *, Tensor *, int objc, Tcl_Obj *const objv[]) CMD_HIDDEN;

// Subcommands on the target cross-section lo..hi; objv[p] is the
// subcommand word (p is 1, or 3 after a section prefix).
#define SECTION_SUBCMD(name)                                                 \
    int name(Tcl_Interp *interp, Tensor *tensor, const int lo[],             \
             const int hi[], int p, int objc, Tcl_Obj *const objv[]) CMD_HIDDEN
SECTION_SUBCMD(SubcmdWrite);
SECTION_SUBCMD(SubcmdWriteChannel);
SECTION_SUBCMD(SubcmdMinMax);
SECTION_SUBCMD(SubcmdSaturate);
SECTION_SUBCMD(SubcmdSubstitute);
SECTION_SUBCMD(SubcmdSequence);
SECTION_SUBCMD(SubcmdPut);
SECTION_SUBCMD(SubcmdApply);
SECTION_SUBCMD(SubcmdListIndices);
SECTION_SUBCMD(SubcmdOperator);
#undef SECTION_SUBCMD

// put into, with an optional step per index (NULL for none): the words
// from objv[p], then the array writes.
int PutInto(Tcl_Interp *interp, Tensor *tensor, const int lo[], const int hi[],
            const int step[], int p, int objc, Tcl_Obj *const objv[]) CMD_HIDDEN;

// The channel named by name, when it is open with every bit of modeMask;
// otherwise NULL and the message "Channel \"name\" is not open" or
// "Channel \"name\" is not " + adjective.
Tcl_Channel GetModeChannel(Tcl_Interp *interp, Tcl_Obj *name, int modeMask,
                           const char *adjective) CMD_HIDDEN;

// Reads one tensor file (or image) from the start of the file at path into
// a record without storage, as TensorRead does; a file that cannot be
// opened gives "Could not read file \"path\"".
int ReadTensorFile(Tcl_Interp *interp, Tensor *t, Tcl_Obj *path, int type = -1) CMD_HIDDEN;

// tensor::info build: the package's build facts as a dict.
int InfoBuild(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) CMD_HIDDEN;

// The operand grammar shared by the operator forms and "listindices".
enum OperandClass { OPCLASS_ARITH, OPCLASS_COMPARE, OPCLASS_LIST };

// Builds the operand that follows the operator word at objv[p] and runs the
// class's operation with code against the target. comps (index-listing
// class only, allocated with Tcl_Alloc, may be NULL otherwise) is released
// on every path.
int RunOperand(Tcl_Interp *interp, Tensor *target, const int lo[],
               const int hi[], int opClass, int code, int p, int objc,
               Tcl_Obj *const objv[], int *comps, int nComps) CMD_HIDDEN;

// Builds the operand whose kind is objv[p + 1] into T, a record without
// storage, as the operator forms do; "scalar" gives an order-0 tensor.
int BuildOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                 Tensor *T) CMD_HIDDEN;

// The index list of a contraction or reduction of a (operators.cc): 1 to
// a's order indices into indices; an empty list raises emptyClass.
int GetIndexList(Tcl_Interp *interp, Tcl_Obj *list, const Tensor *a, const char *emptyClass,
                 int *nPtr, int indices[]) CMD_HIDDEN;

// The operand kinds of the numerics (numerics.cc): "reduce" builds T from
// its words as the other kinds do; "random" fills T in the shape of the
// target section lo..hi.
int ReduceOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                  Tensor *T) CMD_HIDDEN;
int RandomOperand(Tcl_Interp *interp, const Tensor *target, const int lo[],
                  const int hi[], int p, int objc, Tcl_Obj *const objv[],
                  Tensor *T) CMD_HIDDEN;

// The joining operand kinds and tensor::split (join.cc).
int ConcatOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                  Tensor *T) CMD_HIDDEN;
int StackOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                 Tensor *T) CMD_HIDDEN;
int TileOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                Tensor *T) CMD_HIDDEN;
int RepeatOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                  Tensor *T) CMD_HIDDEN;
int TensorSplitCmd(ClientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]) CMD_HIDDEN;
// The tensor an operand word of those kinds stands for: a tensor's name,
// or {name section cs}, whose cross-section is copied into hold (join.cc).
int ResolvePiece(Tcl_Interp *interp, Tcl_Obj *word, TempTensor *hold,
                 const Tensor **out) CMD_HIDDEN;

// tensor::info functions and tensor::info tensors ?pattern? (numerics.cc).
int InfoFunctions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) CMD_HIDDEN;
int InfoTensors(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) CMD_HIDDEN;

// Holds a reference to a channel named by the script while it is read or
// written, as Tcl's own read and puts do: a reflected channel's handler (or
// any script it runs) may close the channel, and the close then takes
// effect only when the reference is dropped, instead of freeing the channel
// under the read or write in progress.
class HeldChannel {
public:
    explicit HeldChannel(Tcl_Channel chan) : chan_(chan) { Tcl_RegisterChannel(nullptr, chan_); }
    ~HeldChannel() { Tcl_UnregisterChannel(nullptr, chan_); }
    HeldChannel(const HeldChannel &) = delete;
    HeldChannel &operator=(const HeldChannel &) = delete;
private:
    Tcl_Channel chan_;
};

#endif // TENSOR_CMD_INT_H
