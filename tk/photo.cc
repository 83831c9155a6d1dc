// photo.cc --
//
//	tensor::photo: tensors into Tk photo images and photo images into
//	tensors. The only file that sees Tk's headers: Tk is reached through
//	its stub table, bound on the first use in an interpreter that has
//	loaded Tk, so that the rest of the package loads and runs where there
//	is no Tk and no display.

#include "../core/cmdtable.h"
#include "../core/storage.h"
#include "../core/parallel.h"

#include <tk.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Key of the per-interpreter mark that binding is done. Tcl_GetAssocData returns null for a key
// not set, so the mark has to be a non-null value.
const char *const kBoundKey = "tensor::photo";

// Tk_InitStubs sets the process's stub table pointers; every interpreter
// of the process binds the same library, so one bound table serves all,
// and the lock orders the first binding before any later use.
std::mutex stubMutex;
// Read and written only under stubMutex. It becomes true after a successful Tk_InitStubs, so a
// failed attempt is tried again on the next call.
bool stubsBound = false;

// Binds Tk's stubs for this interpreter, which must have loaded Tk.
int BindTk(Tcl_Interp *interp)
{
    if (Tcl_GetAssocData(interp, kBoundKey, nullptr) != nullptr) {
        return TCL_OK;
    }
    if (Tcl_PkgPresent(interp, "Tk", nullptr, 0) == nullptr) {
        return RaiseError(interp, ErrCode("ARGS", "Tk"),
                          "tensor::photo needs Tk: package require Tk first");
    }
    {
        std::lock_guard<std::mutex> lock(stubMutex);
        if (!stubsBound) {
            if (Tk_InitStubs(interp, "8.6-", 0) == nullptr) {
                return TCL_ERROR;
            }
            stubsBound = true;
        }
    }
    Tcl_SetAssocData(interp, kBoundKey, nullptr, reinterpret_cast<ClientData>(1));
    return TCL_OK;
}

// Tk_FindPhoto reports a missing image by null alone. The message is set here, so callers just
// return TCL_ERROR on null.
Tk_PhotoHandle FindPhoto(Tcl_Interp *interp, Tcl_Obj *name)
{
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, Tcl_GetString(name));
    if (photo == nullptr) {
        RaiseError(interp, ErrCode("LOOKUP", name), "\"", name,
                   "\" is not a photo image");
    }
    return photo;
}

// Reads a list of exactly n integers, each at least 0.
int GetCoords(Tcl_Interp *interp, Tcl_Obj *obj, int n, const char *option,
              const char *form, int out[])
{
    Tcl_Size objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, obj, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc != n) {
        return RaiseError(interp, ErrCode("ARGS", option), option, " must be followed by ",
                          form);
    }
    for (int i = 0; i < n; i++) {
        if (Tcl_GetIntFromObj(interp, objv[i], &out[i]) != TCL_OK) {
            return TCL_ERROR;
        }
        if (out[i] < 0) {
            return RaiseError(interp, ErrCode("SHAPE"), option, " ", obj,
                              " is outside the photo");
        }
    }
    return TCL_OK;
}

// The grey value of v on lo..hi, hi > lo: linear, rounded, clamped to
// 0..255; NaN is 0. The division comes last, so that a value halfway
// between two greys rounds up exactly.
inline unsigned char MapSample(double v, double lo, double span)
{
    // On 0..1 the value 0.5 gives 0.5 * 255 / 1 + 0.5 = 128, a half rounded up by the truncating
    // cast below.
    double s = (v - lo) * 255.0 / span + 0.5;
    // The negated test is true for NaN as well as for values at or below zero; s <= 0.0 would let
    // NaN through to the cast.
    if (!(s > 0.0)) {
        return 0;
    }
    // The clamp comes before the cast because converting a double outside the target's range is
    // undefined.
    return s >= 255.0 ? 255 : static_cast<unsigned char>(s);
}

// Pixels converted between polls of the interpreter.
constexpr int kPollPixels = 1 << 20;

// The box of a put: the section lo..hi of the tensor, rows by columns by
// channels, and where its first element sits in the storage.
struct Box {
    // Counts of the section itself, not of the tensor it is cut from.
    int rows, cols, channels;
    // Offsets counted in elements, not bytes, so they are added directly to a typed pointer.
    ptrdiff_t first, rowStride, colStride;
};

// Expects order 2 or 3. The strides come from the tensor's full extents, because skipped columns
// and channels still take up storage. For dims 10 by 20 by 3 and the section 2..4, 5..9, 0..2 this
// gives 3 rows, 5 columns, 3 channels, colStride 3, rowStride 60 and first = 2 * 60 + 5 * 3 + 0 =
// 135.
Box MakeBox(const Tensor *t, const int lo[], const int hi[])
{
    Box b;
    b.rows = hi[0] - lo[0] + 1;
    b.cols = hi[1] - lo[1] + 1;
    b.channels = t->order == 3 ? hi[2] - lo[2] + 1 : 1;
    const ptrdiff_t depth = t->order == 3 ? t->dims[2] : 1;
    b.colStride = depth;
    b.rowStride = depth * t->dims[1];
    b.first = lo[0] * b.rowStride + lo[1] * depth + (t->order == 3 ? lo[2] : 0);
    return b;
}

// The section's smallest and largest values other than NaN; false when
// it has none.
template <typename T>
bool SectionRange(const T *data, const Box &b, double *lo, double *hi)
{
    // While this is false the next number seeds both bounds, so the initial zeros cannot leak into
    // the range of, say, 3..7.
    bool any = false;
    double mn = 0, mx = 0;
    for (int r = 0; r < b.rows; r++) {
        const T *row = data + b.first + r * b.rowStride;
        for (int c = 0; c < b.cols; c++) {
            for (int k = 0; k < b.channels; k++) {
                double v = LoadAs<T>(row[c * b.colStride + k]);
                // Only NaN differs from itself. It must be skipped before the comparisons, as a
                // NaN taken as the first value would stay: nothing compares below or above it.
                if (v != v) {
                    continue;
                }
                if (!any || v < mn) {
                    mn = v;
                }
                if (!any || v > mx) {
                    mx = v;
                }
                any = true;
            }
        }
    }
    *lo = mn;
    *hi = mx;
    return any;
}

// The sample a photo shows for one element: byte samples as they are,
// others through lo..hi (span hi - lo), or mid-grey when the span is empty.
template <typename T>
inline unsigned char ShownSample(T v, double lo, double span, bool flat)
{
    // Bytes bypass the mapping, so lo, span and flat, and with them a -range option, have no
    // effect on a byte tensor.
    if constexpr (std::is_same_v<T, uint8_t>) {
        return v;
    } else {
        double d = LoadAs<T>(v);
        // With an empty span MapSample would divide by zero, so a constant section shows 128
        // throughout and NaN stays 0, as it is on a real range.
        return flat ? (d != d ? 0 : 128) : MapSample(d, lo, span);
    }
}

// Fills RGBA pixels (4 bytes each, rows after each other) from the box of
// C channels.
template <typename T, int C>
void FillPixelsAs(const T *data, const Box &b, double lo, double hi, unsigned char *out)
{
    // Written as a negation so that bounds that do not compare also count as an empty span.
    const bool flat = !(hi > lo);
    const double span = hi - lo;
    // Each row is computed from its index alone and written to its own stretch of out, so the
    // ranges can run in parallel without a lock.
    ParallelFor(b.rows, 64, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; r++) {
            const T *in = data + b.first + r * b.rowStride;
            // r is 64 bits wide, which carries the whole product; the output has no gaps between
            // rows, whatever the tensor's rowStride.
            unsigned char *px = out + r * b.cols * 4;
            for (int c = 0; c < b.cols; c++, px += 4, in += b.colStride) {
                unsigned char s0 = ShownSample(in[0], lo, span, flat);
                // The channel count is a template parameter, so in[1] to in[3] are read only when
                // the section has those channels. Alpha is 255, opaque, when it has none; it goes
                // through the same mapping as the colours when it has one.
                if constexpr (C <= 2) {
                    px[0] = px[1] = px[2] = s0;
                    px[3] = C == 2 ? ShownSample(in[1], lo, span, flat) : 255;
                } else {
                    px[0] = s0;
                    px[1] = ShownSample(in[1], lo, span, flat);
                    px[2] = ShownSample(in[2], lo, span, flat);
                    px[3] = C == 4 ? ShownSample(in[3], lo, span, flat) : 255;
                }
            }
        }
    });
}

template <typename T>
void FillPixels(const T *data, const Box &b, double lo, double hi, unsigned char *out)
{
    // Turns the run-time channel count into the template argument. PhotoPut has already limited it
    // to 1..4, so the default case means 4.
    switch (b.channels) {
    case 1: FillPixelsAs<T, 1>(data, b, lo, hi, out); break;
    case 2: FillPixelsAs<T, 2>(data, b, lo, hi, out); break;
    case 3: FillPixelsAs<T, 3>(data, b, lo, hi, out); break;
    default: FillPixelsAs<T, 4>(data, b, lo, hi, out); break;
    }
}

// What the options of a put ask for: the section lo..hi, the grey range
// (the section's own when not ranged), and the photo pixel the section's
// first element goes to.
struct PutOptions {
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER], step[TENSOR_MAX_ORDER];
    bool stepped = false;
    bool ranged = false;
    double rangeLo = 0, rangeHi = 0;
    int to[2] = {0, 0};
};

// Reads the value of -range: two finite numbers lo < hi whose difference is
// a double too.
int GetRange(Tcl_Interp *interp, Tcl_Obj *obj, PutOptions *opts)
{
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, obj, &n, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    double &lo = opts->rangeLo, &hi = opts->rangeHi;
    if (n != 2 || Tcl_GetDoubleFromObj(nullptr, items[0], &lo) != TCL_OK ||
        Tcl_GetDoubleFromObj(nullptr, items[1], &hi) != TCL_OK || !(lo < hi) ||
        std::isinf(lo) || std::isinf(hi)) {
        return RaiseError(interp, ErrCode("VALUE", obj),
                          "-range must be followed by two finite numbers lo hi "
                          "with lo < hi, not \"", obj, "\"");
    }
    // Two finite bounds can still be too far apart for the span that every
    // sample is divided by.
    if (std::isinf(hi - lo)) {
        return RaiseError(interp, ErrCode("VALUE", obj), "-range \"", obj,
                          "\" is too wide: hi - lo is too large for a double");
    }
    opts->ranged = true;
    return TCL_OK;
}

// Reads the option words objv[first..objc) of a put of tensor t.
int ParsePutOptions(Tcl_Interp *interp, const Tensor *t, int first, int objc,
                    Tcl_Obj *const objv[], PutOptions *opts)
{
    WholeSection(t, opts->lo, opts->hi);
    for (int i = first; i < objc; i += 2) {
        const char *opt = Tcl_GetString(objv[i]);
        int status;
        if (strcmp(opt, "-section") == 0) {
            status = GetSteppedSection(interp, objv[i + 1], t, opts->lo, opts->hi, opts->step);
            opts->stepped = status == TCL_OK && IsStepped(t->order, opts->step);
        } else if (strcmp(opt, "-range") == 0) {
            status = GetRange(interp, objv[i + 1], opts);
        } else if (strcmp(opt, "-to") == 0) {
            status = GetCoords(interp, objv[i + 1], 2, "-to", "{row col}", opts->to);
        } else {
            return RaiseError(interp, ErrCode("ARGS", objv[i]), "bad option \"", objv[i],
                              "\": must be -section, -range or -to");
        }
        if (status != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Rows r0 .. r0 + slab - 1 of the box, clipped to its last row.
inline Box Slab(const Box &box, int r0, int slab)
{
    Box part = box;
    part.rows = std::min(slab, box.rows - r0);
    part.first += r0 * box.rowStride;
    return part;
}

// The grey range of a put: -range's, or the smallest and largest values
// of the box other than NaN (0..0 when it has none). Found in slabs
// between polls of the interpreter.
template <typename T>
int GreyRange(const T *data, const Box &box, const PutOptions &opts, int slab,
              InterruptPoll &poll, double *a, double *b)
{
    *a = opts.rangeLo;
    *b = opts.rangeHi;
    if (std::is_same_v<T, uint8_t> || opts.ranged) {
        return TCL_OK;
    }
    bool any = false;
    for (int r0 = 0; r0 < box.rows; r0 += slab) {
        const Box part = Slab(box, r0, slab);
        double lo, hi;
        if (SectionRange(data, part, &lo, &hi)) {
            *a = any ? std::min(*a, lo) : lo;
            *b = any ? std::max(*b, hi) : hi;
            any = true;
        }
        if (poll.Tick(int64_t(part.rows) * box.cols) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    if (!any) {
        *a = *b = 0;
    }
    return TCL_OK;
}

// Converts the box of t into RGBA pixels in buf, in row slabs between
// polls of the interpreter: TCL_ERROR when it was interrupted.
int ConvertBox(Tcl_Interp *interp, const Tensor *t, const Box &box, const PutOptions &opts,
               unsigned char *buf)
{
    const int slab = std::max(1, kPollPixels / box.cols);
    InterruptPoll poll(interp, kPollPixels);
    return DispatchType(t->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *data = static_cast<const T *>(t->data);
        double a, b;
        if (GreyRange(data, box, opts, slab, poll, &a, &b) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int r0 = 0; r0 < box.rows; r0 += slab) {
            const Box part = Slab(box, r0, slab);
            FillPixels(data, part, a, b, buf + size_t(r0) * box.cols * 4);
            if (poll.Tick(int64_t(part.rows) * box.cols) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        return TCL_OK;
    });
}

// Puts rows by cols RGBA pixels at to of the photo.
int PutPixels(Tcl_Interp *interp, Tk_PhotoHandle photo, unsigned char *pixels, int rows,
              int cols, const int to[])
{
    Tk_PhotoImageBlock block;
    block.pixelPtr = pixels;
    block.width = cols;
    block.height = rows;
    block.pitch = cols * 4;
    block.pixelSize = 4;
    for (int k = 0; k < 4; k++) {
        block.offset[k] = k;
    }
    return Tk_PhotoPutBlock(interp, photo, &block, to[1], to[0], cols, rows,
                            TK_PHOTO_COMPOSITE_SET);
}

// tensor::photo put photoName tensorName ?-section cs? ?-range {lo hi}? ?-to {row col}?
int PhotoPut(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4 || objc % 2 != 0) {
        return RaiseError(interp, ErrCode("ARGS"), "wrong # args: should be \"", objv[0],
                          " put photoName tensorName ?-section cs? ?-range {lo hi}? "
                          "?-to {row col}?\"");
    }
    Tensor *t = Tensor_Lookup(interp, Tcl_GetString(objv[3]));
    if (t == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", objv[3]), "no tensor named \"",
                          objv[3], "\"");
    }
    PutOptions opts;
    if (ParsePutOptions(interp, t, 4, objc, objv, &opts) != TCL_OK) {
        return TCL_ERROR;
    }
    // A section with a step is put from a copy of its elements.
    TempTensor gathered;
    if (opts.stepped) {
        if (GatherSection(interp, gathered.get(), t, opts.lo, opts.hi, opts.step, true) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        t = gathered.get();
        WholeSection(t, opts.lo, opts.hi);
    }
    const int *lo = opts.lo, *hi = opts.hi, *to = opts.to;
    const int last = t->order == 3 ? hi[2] - lo[2] + 1 : 0;
    if (!(t->order == 2 || (t->order == 3 && last >= 1 && last <= 4))) {
        return RaiseError(interp, ErrCode("SHAPE"),
                          "tensor::photo put takes a tensor or section of order 2, or of "
                          "order 3 with last extent 1, 2, 3 or 4 (grey, grey and alpha, "
                          "RGB, RGBA)");
    }
    Tk_PhotoHandle photo = FindPhoto(interp, objv[2]);
    if (photo == nullptr) {
        return TCL_ERROR;
    }
    if (SectionIsEmpty(t->order, lo, hi)) {
        return TCL_OK;
    }
    const Box box = MakeBox(t, lo, hi);
    if (int64_t(to[0]) + box.rows > INT_MAX || int64_t(to[1]) + box.cols > INT_MAX) {
        return RaiseError(interp, ErrCode("SHAPE"), "-to {", to[0], " ", to[1],
                          "} puts the image outside the largest photo");
    }
    // A whole RGBA byte tensor is already a photo block; anything else is
    // converted into one first, and the photo changes only once every
    // pixel is ready.
    if (t->type == TENSOR_BYTE && box.channels == 4 && IsWholeSection(t, lo, hi)) {
        return PutPixels(interp, photo, static_cast<unsigned char *>(t->data), box.rows,
                         box.cols, to);
    }
    const int64_t pixels = int64_t(box.rows) * box.cols;
    TclBlock<unsigned char> buf;
    if (pixels > INT32_MAX / 4 || !buf.Alloc(pixels * 4)) {
        return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for photo");
    }
    if (ConvertBox(interp, t, box, opts, buf.get()) != TCL_OK) {
        return TCL_ERROR;
    }
    return PutPixels(interp, photo, buf.get(), box.rows, box.cols, to);
}

// Copies the box of rows by cols pixels at from[0], from[1] of a photo's
// block into a tensor's storage of that many pixels of C channels: RGBA,
// RGB, or the luma.
template <int C>
void CopyPixelsAs(const Tk_PhotoImageBlock &block, const int from[], int rows, int cols,
                  unsigned char *out)
{
    const int *off = block.offset;
    // True when the photo stores its pixels as adjacent R, G, B, A bytes, the very layout of a
    // four-channel tensor.
    const bool packed = block.pixelSize == 4 && off[0] == 0 && off[1] == 1 && off[2] == 2 &&
                        off[3] == 3;
    ParallelFor(rows, 64, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; r++) {
            // The photo's rows are pitch bytes apart, which may be more than the box needs; this
            // is why even the memcpy below goes row by row.
            const unsigned char *in = block.pixelPtr + (from[0] + r) * block.pitch +
                                      int64_t(from[1]) * block.pixelSize;
            unsigned char *o = out + r * cols * C;
            if (C == 4 && packed) {
                memcpy(o, in, static_cast<size_t>(cols) * 4);
                continue;
            }
            for (int c = 0; c < cols; c++, in += block.pixelSize, o += C) {
                if constexpr (C == 1) {
                    // The weights add up to 1000 and the 500 rounds to nearest. White gives
                    // (255000 + 500) / 1000 = 255 and pure red (76245 + 500) / 1000 = 76, so no
                    // clamp is needed.
                    o[0] = static_cast<unsigned char>(
                        (299 * in[off[0]] + 587 * in[off[1]] + 114 * in[off[2]] + 500) / 1000);
                } else {
                    o[0] = in[off[0]];
                    o[1] = in[off[1]];
                    o[2] = in[off[2]];
                    if constexpr (C == 4) {
                        o[3] = in[off[3]];
                    }
                }
            }
        }
    });
}

void CopyPixels(const Tk_PhotoImageBlock &block, const int from[], int rows, int cols,
                int channels, unsigned char *out)
{
    // PhotoGet accepts only 1, 3 and 4, so the default case means 4.
    switch (channels) {
    case 1: CopyPixelsAs<1>(block, from, rows, cols, out); break;
    case 3: CopyPixelsAs<3>(block, from, rows, cols, out); break;
    default: CopyPixelsAs<4>(block, from, rows, cols, out); break;
    }
}

// What the options of a get ask for: the channels of the tensor, and the
// photo's box from[0], from[1] .. from[2], from[3] (the whole photo when
// not haveFrom).
struct GetOptions {
    int channels = 4;
    bool haveFrom = false;
    int from[4] = {0, 0, 0, 0};
};

// Reads the value of -from: a box of the photo, corner first.
int GetFromBox(Tcl_Interp *interp, Tcl_Obj *obj, GetOptions *opts)
{
    int *from = opts->from;
    if (GetCoords(interp, obj, 4, "-from", "{row0 col0 row1 col1}", from) != TCL_OK) {
        return TCL_ERROR;
    }
    // A box given corner last first is refused for what it is, whatever
    // the photo's size.
    if (from[2] < from[0] || from[3] < from[1]) {
        return RaiseError(interp, ErrCode("VALUE", obj), "-from {", from[0], " ", from[1],
                          " ", from[2], " ", from[3], "} ends before it starts: ",
                          from[2] < from[0] ? "row1 is less than row0"
                                            : "col1 is less than col0");
    }
    opts->haveFrom = true;
    return TCL_OK;
}

// Reads the option words objv[first..objc) of a get.
int ParseGetOptions(Tcl_Interp *interp, int first, int objc, Tcl_Obj *const objv[],
                    GetOptions *opts)
{
    for (int i = first; i < objc; i += 2) {
        const char *opt = Tcl_GetString(objv[i]);
        if (strcmp(opt, "-channels") == 0) {
            if (Tcl_GetIntFromObj(interp, objv[i + 1], &opts->channels) != TCL_OK) {
                return TCL_ERROR;
            }
            if (opts->channels != 1 && opts->channels != 3 && opts->channels != 4) {
                return RaiseError(interp, ErrCode("VALUE", objv[i + 1]),
                                  "-channels must be 1, 3 or 4, not ", objv[i + 1]);
            }
        } else if (strcmp(opt, "-from") == 0) {
            if (GetFromBox(interp, objv[i + 1], opts) != TCL_OK) {
                return TCL_ERROR;
            }
        } else {
            return RaiseError(interp, ErrCode("ARGS", objv[i]), "bad option \"", objv[i],
                              "\": must be -channels or -from");
        }
    }
    return TCL_OK;
}

// Copies the photo's pixels from row from[0], column from[1] on into t's
// storage, which has t's rows by columns pixels of channels bytes, in row
// slabs between polls of the interpreter.
int CopyPhotoBox(Tcl_Interp *interp, const Tk_PhotoImageBlock &block, const int from[],
                 int channels, Tensor *t)
{
    auto *out = static_cast<unsigned char *>(t->data);
    const int rows = t->dims[0], cols = t->dims[1];
    const int slab = std::max(1, kPollPixels / std::max(cols, 1));
    InterruptPoll poll(interp, kPollPixels);
    for (int r0 = 0; r0 < rows; r0 += slab) {
        const int part = std::min(slab, rows - r0);
        const int at[2] = {from[0] + r0, from[1]};
        CopyPixels(block, at, part, cols, channels, out + size_t(r0) * cols * channels);
        if (poll.Tick(int64_t(part) * cols) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// tensor::photo get photoName tensorName ?-channels 1|3|4? ?-from {row0 col0 row1 col1}?
int PhotoGet(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4 || objc % 2 != 0) {
        return RaiseError(interp, ErrCode("ARGS"), "wrong # args: should be \"", objv[0],
                          " get photoName tensorName ?-channels 1|3|4? "
                          "?-from {row0 col0 row1 col1}?\"");
    }
    GetOptions opts;
    if (ParseGetOptions(interp, 4, objc, objv, &opts) != TCL_OK) {
        return TCL_ERROR;
    }
    NewTensor rec;
    if (rec.Make(interp, objv[3]) != TCL_OK) {
        return TCL_ERROR;
    }
    Tk_PhotoHandle photo = FindPhoto(interp, objv[2]);
    if (photo == nullptr) {
        return TCL_ERROR;
    }
    Tk_PhotoImageBlock block;
    Tk_PhotoGetImage(photo, &block);
    int *from = opts.from;
    if (!opts.haveFrom) {
        from[2] = block.height - 1;
        from[3] = block.width - 1;
    } else if (from[2] >= block.height || from[3] >= block.width) {
        return RaiseError(interp, ErrCode("SHAPE"), "-from {", from[0], " ", from[1],
                          " ", from[2], " ", from[3], "} is outside the photo of ",
                          block.height, " rows and ", block.width, " columns");
    }
    Tensor *t = rec.get();
    t->type = TENSOR_BYTE;
    t->order = opts.channels == 1 ? 2 : 3;
    t->dims[0] = from[2] - from[0] + 1;
    t->dims[1] = from[3] - from[1] + 1;
    t->dims[2] = opts.channels;
    // Every byte is copied in, so the storage is not cleared first.
    if (AllocTensorStorage(interp, t, false) != TCL_OK) {
        return TCL_ERROR;
    }
    if (t->data != nullptr && CopyPhotoBox(interp, block, from, opts.channels, t) != TCL_OK) {
        return TCL_ERROR;
    }
    rec.Register(interp, objv[3]);
    return TCL_OK;
}

} // namespace

// tensor::photo put|get photoName tensorName ?option value ...?
static int TensorPhotoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        return RaiseError(interp, ErrCode("ARGS"), "Usage:\n\t", objv[0],
                          " put photoName tensorName ?-section cs? ?-range {lo hi}? "
                          "?-to {row col}?\n\t", objv[0],
                          " get photoName tensorName ?-channels 1|3|4? "
                          "?-from {row0 col0 row1 col1}?");
    }
    const char *sub = Tcl_GetString(objv[1]);
    const bool put = strcmp(sub, "put") == 0;
    if (!put && strcmp(sub, "get") != 0) {
        return RaiseError(interp, ErrCode("ARGS", objv[1]), "bad subcommand \"", objv[1],
                          "\": must be put or get");
    }
    if (BindTk(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    return put ? PhotoPut(interp, objc, objv) : PhotoGet(interp, objc, objv);
}

const PackageCommand photoCommand = {"tensor::photo", GuardedCmd<TensorPhotoCmd>};
