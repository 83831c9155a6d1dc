// filters.h --
//
//	Convolution, correlation and the standard image and signal filters
//	(gaussian, uniform, sobel, prewitt, laplace, median, minimum, maximum),
//	as scipy.ndimage defines them: the operations behind their operand
//	kinds (commands/filtercmd.cc). Each fills a record without storage.
//	Nothing here is exported.

#ifndef TENSOR_OPS_FILTERS_H
#define TENSOR_OPS_FILTERS_H

#include "../core/tensorInt.h"

// How the source is continued past its ends, scipy.ndimage's modes, in the
// order of boundaryNames.
enum FilterBoundary {
    BOUNDARY_CONSTANT, BOUNDARY_NEAREST, BOUNDARY_REFLECT, BOUNDARY_MIRROR, BOUNDARY_WRAP
};
extern const char *const boundaryNames[6] TENSOR_HIDDEN;

// The result extents of convolve and correlate, in the order of
// outputModeNames.
enum FilterOutputMode { OUTPUT_SAME, OUTPUT_FULL, OUTPUT_VALID };
extern const char *const outputModeNames[4] TENSOR_HIDDEN;

// What every filter takes besides its own parameters: the filtered
// indices (distinct, in the order the passes take them), the boundary and
// its constant, the origin of the window along each filtered index, the
// result's extents (convolve and correlate) and element type.
struct FilterOptions {
    int nAxes = 0;
    int axes[TENSOR_MAX_ORDER] = {};
    int origin[TENSOR_MAX_ORDER] = {};
    int boundary = BOUNDARY_REFLECT;
    double cval = 0.0;
    int output = OUTPUT_SAME;
    int type = TENSOR_DOUBLE;
};

// a correlated with kernel (convolved when convolve), the kernel's index
// k running along filtered index k, so the kernel's order is nAxes.
int CorrelateFilter(Tcl_Interp *interp, const Tensor *a, const Tensor *kernel, bool convolve,
                    const FilterOptions &opt, Tensor *result) TENSOR_HIDDEN;

// One pass per filtered index k with sigma[k] > 0: the gaussian of that
// sigma, or its order[k]-th derivative, reaching truncate sigmas out.
int GaussianFilter(Tcl_Interp *interp, const Tensor *a, const double sigma[], const int order[],
                   double truncate, const FilterOptions &opt, Tensor *result) TENSOR_HIDDEN;

// The mean over a window of size[k] along each filtered index k.
int UniformFilter(Tcl_Interp *interp, const Tensor *a, const int size[],
                  const FilterOptions &opt, Tensor *result) TENSOR_HIDDEN;

// The sobel (or prewitt) gradient along index axis, one of the filtered
// ones, smoothed along the others.
int GradientFilter(Tcl_Interp *interp, const Tensor *a, int axis, bool sobel,
                   const FilterOptions &opt, Tensor *result) TENSOR_HIDDEN;

// The sum of the second differences along the filtered indices.
int LaplaceFilter(Tcl_Interp *interp, const Tensor *a, const FilterOptions &opt,
                  Tensor *result) TENSOR_HIDDEN;

// The median, least or greatest element of a window of size[k] along each
// filtered index k.
enum RankKind { RANK_MEDIAN, RANK_MINIMUM, RANK_MAXIMUM };
int RankFilter(Tcl_Interp *interp, const Tensor *a, const int size[], int kind,
               const FilterOptions &opt, Tensor *result) TENSOR_HIDDEN;

#endif // TENSOR_OPS_FILTERS_H
