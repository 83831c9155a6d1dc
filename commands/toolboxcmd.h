// toolboxcmd.h --
//
//	The operand kinds of commands/toolboxcmd.cc, each of the operand table's
//	signature, and the hook by which "reduce" reaches the order statistics.
//	Nothing here is exported.

#ifndef TENSOR_CMD_TOOLBOX_H
#define TENSOR_CMD_TOOLBOX_H

#include "cmdInt.h"

#define TOOLBOX_OPERAND(name)                                                \
    int name(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],     \
             Tensor *T) CMD_HIDDEN
TOOLBOX_OPERAND(SortOperand);       // sort, argsort, partition
TOOLBOX_OPERAND(CumulativeOperand); // cumsum, cumprod, diff
TOOLBOX_OPERAND(LinspaceOperand);
TOOLBOX_OPERAND(ArangeOperand);
TOOLBOX_OPERAND(EyeOperand);        // identity, eye
TOOLBOX_OPERAND(DiagOperand);
TOOLBOX_OPERAND(FullOperand);
TOOLBOX_OPERAND(HistogramOperand);  // histogram, histogram_edges
TOOLBOX_OPERAND(BincountOperand);
TOOLBOX_OPERAND(ResizeOperand);     // commands/resizecmd.cc
// "reduce" with a function word (or list) naming an order statistic.
TOOLBOX_OPERAND(OrderReduceOperand);
#undef TOOLBOX_OPERAND

// True when the function word of "reduce" is one of OrderReduceOperand's.
bool IsOrderReduction(Tcl_Obj *word) CMD_HIDDEN;
// The message for a function word that names no reduction; TCL_ERROR.
int UnknownReduction(Tcl_Interp *interp, Tcl_Obj *word) CMD_HIDDEN;

#endif // TENSOR_CMD_TOOLBOX_H
