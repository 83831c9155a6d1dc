// resize.h --
//
//	Resampling along chosen indices, with OpenCV's cv::resize conventions:
//	the operation behind the "resize" operand kind (commands/resizecmd.cc).
//	Nothing here is exported.

#ifndef TENSOR_OPS_RESIZE_H
#define TENSOR_OPS_RESIZE_H

#include "../core/tensorInt.h"

enum ResizeMethod { RESIZE_NEAREST, RESIZE_BILINEAR, RESIZE_AREA, RESIZE_NMETHODS };
extern const char *const resizeMethodNames[RESIZE_NMETHODS + 1] TENSOR_HIDDEN;

// What to resize: n distinct indices of the source, each to extent
// sizes[k], with OpenCV's inverse scale inv[k]: the output extent over the
// source extent, or the factor given (whose extent is then the source
// extent times the factor, rounded half to even).
struct ResizeRequest {
    int n = 0;
    int indices[TENSOR_MAX_ORDER];
    int sizes[TENSOR_MAX_ORDER];
    double inv[TENSOR_MAX_ORDER];
    int method = RESIZE_BILINEAR;
    int type = TENSOR_DOUBLE;      // the result's
};

// result (a record without storage) becomes src resampled as req asks,
// computed in double and stored in req.type (integers rounded half to
// even and saturated, NaN giving 0).
int TensorResize(Tcl_Interp *interp, const Tensor *src, const ResizeRequest &req,
                 Tensor *result) TENSOR_HIDDEN;

#endif // TENSOR_OPS_RESIZE_H
