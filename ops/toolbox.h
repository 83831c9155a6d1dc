// toolbox.h --
//
//	Sorting, cumulative sums and differences, order statistics and the
//	NaN-skipping reductions, and the starting tensors (ranges, identity
//	and diagonal matrices, constant tensors): the operations behind their
//	operand kinds (commands/toolboxcmd.cc). Each fills a record without
//	storage. Nothing here is exported.

#ifndef TENSOR_OPS_TOOLBOX_H
#define TENSOR_OPS_TOOLBOX_H

#include "../core/tensorInt.h"
#include "../core/parallel.h"

#include <algorithm>
#include <vector>

// A tensor seen along one index: outer x ext x inner elements, the element
// j of slice s (s counting outer-major, inner-minor) at Offset(s, j).
struct AxisLayout {
    int64_t outer = 1;
    int64_t ext = 1;
    int64_t inner = 1;
    AxisLayout(const Tensor *t, int index)
    {
        for (int k = 0; k < t->order; k++) {
            (k < index ? outer : k == index ? ext : inner) *= t->dims[k];
        }
    }
    int64_t Slices() const { return outer * inner; }
    int64_t Base(int64_t s) const { return (s / inner) * ext * inner + s % inner; }
};

/*
 * RunPieces --
 *
 *	Runs body(begin, end) over items [0, n), each costing about perItem
 *	element visits: in slabs of about 2^22 visits, polling interp for
 *	cancellation and limits between them, each slab split over the worker
 *	threads. Items must be independent, so the results are the same bits
 *	for every thread count.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with Tcl's own message once interrupted.
 */
inline int RunPieces(Tcl_Interp *interp, int64_t n, int64_t perItem,
                     FunctionRef<void(int64_t, int64_t)> body)
{
    perItem = std::max<int64_t>(1, perItem);
    const int64_t slab = std::max<int64_t>(1, (int64_t(1) << 22) / perItem);
    const int64_t grain = std::max<int64_t>(1, (int64_t(1) << 16) / perItem);
    InterruptPoll poll(interp, int64_t(1) << 22);
    for (int64_t s = 0; s < n; s += slab) {
        const int64_t e = std::min(n, s + slab);
        ParallelFor(e - s, grain, [&](int64_t b, int64_t f) { body(s + b, s + f); });
        if (poll.Tick((e - s) * perItem) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Checks one index of t for an operation along it (the index-list
// messages), and a result shape's storage.
int CheckAlongIndex(Tcl_Interp *interp, const Tensor *t, int index) TENSOR_HIDDEN;

// --- sort.cc ---

// Along index of t: SORT_VALUES gives t's type, each slice in ascending
// order, NaN last, ties (and zeros of either sign) in their first order;
// SORT_ARGS the int positions that order takes them from; SORT_PARTITION
// the first k (k >= 0) or the last -k (k < 0) of the sorted slice, found
// without sorting the rest.
enum SortKind { SORT_VALUES, SORT_ARGS, SORT_PARTITION };
int SortAlong(Tcl_Interp *interp, const Tensor *t, int index, int kind, int k,
              Tensor *result) TENSOR_HIDDEN;

// --- cumulative.cc ---

// Along index of t, in double: running sums or products, each element the
// previous one's value combined with the next element in index order; or
// the n-th difference, the index n shorter (0 when n is at least its
// extent).
enum CumKind { CUM_SUM, CUM_PROD, CUM_DIFF };
int CumulativeAlong(Tcl_Interp *interp, const Tensor *t, int index, int kind, int n,
                    Tensor *result) TENSOR_HIDDEN;

// --- order.cc ---

// The order statistics and NaN-skipping reductions, in the order of their
// words in orderFnNames.
enum OrderFn {
    ORDER_MEDIAN, ORDER_PERCENTILE, ORDER_QUANTILE, ORDER_NANMEDIAN,
    ORDER_NANPERCENTILE, ORDER_NANQUANTILE, ORDER_NANSUM, ORDER_NANPROD,
    ORDER_NANMEAN, ORDER_NANVAR, ORDER_NANSTD, ORDER_NANMIN, ORDER_NANMAX,
    ORDER_NFNS
};
extern const char *const orderFnNames[ORDER_NFNS + 1] TENSOR_HIDDEN;
// The interpolation methods of the quantiles, NumPy's names.
enum { QUANTILE_LINEAR = 6, QUANTILE_NMETHODS = 13 };
extern const char *const quantileMethodNames[QUANTILE_NMETHODS + 1] TENSOR_HIDDEN;

// True for the functions that take a q.
inline bool OrderTakesQ(int fn)
{
    return fn == ORDER_PERCENTILE || fn == ORDER_QUANTILE || fn == ORDER_NANPERCENTILE ||
           fn == ORDER_NANQUANTILE;
}

// result becomes the double tensor of fn over the n listed indices of t,
// as ReduceTensor's; q is a quantile in [0, 1] (a percentile divided by
// 100 by the caller) and method a quantileMethodNames position.
int OrderReduceTensor(Tcl_Interp *interp, const Tensor *t, int fn, double q, int method,
                      int n, const int indices[], Tensor *result) TENSOR_HIDDEN;

// --- ranges.cc ---

// Double vectors: num values from start to stop (stop itself the last
// when endpoint), and the values start, start + step ... below stop (above
// it for a negative step), as NumPy's linspace and arange compute them.
int FillLinspace(Tcl_Interp *interp, double start, double stop, int num, bool endpoint,
                 Tensor *result) TENSOR_HIDDEN;
int FillArange(Tcl_Interp *interp, double start, double stop, double step,
               Tensor *result) TENSOR_HIDDEN;
// An n x m double matrix with ones on diagonal k (above the main one for
// k > 0) and zeros elsewhere.
int FillEye(Tcl_Interp *interp, int n, int m, int k, Tensor *result) TENSOR_HIDDEN;
// A vector t becomes a square matrix of its type holding it on diagonal
// k; a matrix gives its diagonal k as a vector.
int TakeDiag(Tcl_Interp *interp, const Tensor *t, int k, Tensor *result) TENSOR_HIDDEN;
// A double tensor of the shape, every element value.
int FillFull(Tcl_Interp *interp, int order, const int dims[], double value,
             Tensor *result) TENSOR_HIDDEN;

// --- histogram.cc ---

// The bins of a histogram: count equal bins (count > 0) from lo to hi when
// ranged, else over the data's own range; or (count 0) the given edges,
// at least two, none below the one before.
struct HistogramBins {
    int count = 0;
    bool ranged = false;
    double lo = 0, hi = 0;
    std::vector<double> edges;
    // Equal bins: the ends of their range and the bins per unit.
    double first = 0, last = 0, norm = 0;
};
// Fills the edges of equal bins as numpy.histogram_bin_edges makes them:
// numpy.linspace over the range, a range of one value widened by a half
// on each side. VALUE error for a range given that is not finite or
// whose lo is above its hi, and when the data's own is not finite.
int HistogramEdges(Tcl_Interp *interp, const Tensor *data, HistogramBins *bins) TENSOR_HIDDEN;
// VALUE error unless edges holds at least two numbers, none NaN nor below
// the one before.
int CheckHistogramEdges(Tcl_Interp *interp, const std::vector<double> &edges) TENSOR_HIDDEN;
// result: the double vector of the edges.
int EdgesTensor(Tcl_Interp *interp, const HistogramBins &bins, Tensor *result) TENSOR_HIDDEN;
// The int counts of data's elements in each bin, each bin holding its
// lower edge and the last its upper edge too; with weights (a tensor of
// data's element count) the double sums of their weights.
int TensorHistogram(Tcl_Interp *interp, const Tensor *data, const HistogramBins &bins,
                    const Tensor *weights, Tensor *result) TENSOR_HIDDEN;
// The int counts of each whole number 0 .. max(values) (at least
// minLength of them) among the values, or the double sums of their
// weights; VALUE error naming the first value that is no whole number
// >= 0.
int TensorBincount(Tcl_Interp *interp, const Tensor *values, int minLength,
                   const Tensor *weights, Tensor *result) TENSOR_HIDDEN;

#endif // TENSOR_OPS_TOOLBOX_H
