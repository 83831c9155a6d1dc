// outputs.h --
//
//	The named output tensors of a command that makes several at once
//	(tensor::linalg's factorisations, tensor::split): each staged, then all
//	installed together or none. Nothing here is exported.

#ifndef TENSOR_CORE_OUTPUTS_H
#define TENSOR_CORE_OUTPUTS_H

#include "tensorInt.h"

#include <vector>

// The output tensors of one call. Names are checked when added (another
// command of the name is refused as tensor::create refuses it, a name given
// twice too); each result is staged as a double tensor of its own, and
// Commit installs them all, replacing a tensor of the name whole or
// creating one, or changes nothing.
class Outputs {
public:
    // who names the command in the MEMORY error's message.
    explicit Outputs(const char *who) : who_(who) {}
    ~Outputs();
    Outputs(const Outputs &) = delete;
    Outputs &operator=(const Outputs &) = delete;
    int Add(Tcl_Interp *interp, Tcl_Obj *name);
    // Allocates output i (zero-filled) with the given shape; a MEMORY
    // error when it cannot be held. Returns its elements, row-major.
    int Shape(Tcl_Interp *interp, int i, int order, const int dims[], double **data);
    // Output i becomes the record t holds, of any type; t is left empty.
    void Take(int i, TempTensor *t) { t->MoveInto(&slots_[static_cast<size_t>(i)].staged); }
    // Checks the names again (a limit handler may have run scripts since
    // Add), then installs every result; on an error nothing changed.
    int Commit(Tcl_Interp *interp);
private:
    struct Slot {
        Tcl_Obj *name;
        Tensor staged;
    };
    const char *who_;
    std::vector<Slot> slots_;
};

#endif // TENSOR_CORE_OUTPUTS_H
