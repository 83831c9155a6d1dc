// resize.cc --
//
//	The loops of a resampling (resize.h) for one instruction-set level
//	(level.h). Along the last index a line is a few interleaved channels,
//	so lines of one to four elements have loops of their own, unrolled;
//	elsewhere a line is a long contiguous run, and the sum over the taps
//	runs across it at once in the level's widest vectors. Each element
//	gets the same products and sums in the same order on every path, and
//	FP contraction is off in this build, so every level gives the same
//	bits.

#include "kernels.h"
#include "resize.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <limits>

#include "level.h"

namespace KERNEL_NS {

namespace {

// The lines of a pass, C elements each (C = 0: p.inner, known at run time).
template <typename T, int C>
void Lines(const ResizePass &p, int64_t begin, int64_t end)
{
    const int64_t inner = C > 0 ? C : p.inner;
    int64_t o = begin / p.m;
    int64_t j = begin - o * p.m;
    const T *base = static_cast<const T *>(p.src) + o * p.n * inner;
    double *d = p.dst + (begin - p.dstBase) * inner;
    for (int64_t line = begin; line < end; line++, d += inner) {
        const int32_t t0 = p.tapBegin[j], t1 = p.tapBegin[j + 1];
        const T *s = base + int64_t(p.tapSrc[t0]) * inner;
        if (p.copy) {
            for (int64_t i = 0; i < inner; i++) {
                d[i] = LoadAs<T>(s[i]);
            }
        } else if (t1 - t0 == 2) {
            const T *s1 = base + int64_t(p.tapSrc[t0 + 1]) * inner;
            const double w0 = p.tapW[t0], w1 = p.tapW[t0 + 1];
            for (int64_t i = 0; i < inner; i++) {
                d[i] = w0 * LoadAs<T>(s[i]) + w1 * LoadAs<T>(s1[i]);
            }
        } else {
            const double w0 = p.tapW[t0];
            for (int64_t i = 0; i < inner; i++) {
                d[i] = w0 * LoadAs<T>(s[i]);
            }
            for (int32_t t = t0 + 1; t < t1; t++) {
                const T *st = base + int64_t(p.tapSrc[t]) * inner;
                const double w = p.tapW[t];
                for (int64_t i = 0; i < inner; i++) {
                    d[i] = d[i] + w * LoadAs<T>(st[i]);
                }
            }
        }
        if (++j == p.m) {
            j = 0;
            base += p.n * inner;
        }
    }
}

typedef double Vec4 __attribute__((vector_size(32)));

// Four elements from p, as doubles.
template <typename T> inline Vec4 Load4(const T *p)
{
    if constexpr (std::is_same_v<T, double>) {
        Vec4 v;
        memcpy(&v, p, sizeof(v));
        return v;
    } else {
        // Every type converts to double exactly, so the vector conversion
        // gives LoadAs's values.
        // Small unsigned types go through signed 32-bit lanes, which the
        // vector units convert to double directly.
        typedef T Src4 __attribute__((vector_size(4 * sizeof(T))));
        typedef int32_t Int4 __attribute__((vector_size(16)));
        Src4 v;
        memcpy(&v, p, sizeof(v));
#if KERNEL_LEVEL >= 1
        if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>) {
            __m128i raw;
            if constexpr (sizeof(T) == 1) {
                int32_t w;
                memcpy(&w, p, sizeof(w));
                raw = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(w));
            } else {
                int64_t w;
                memcpy(&w, p, sizeof(w));
                raw = _mm_cvtepu16_epi32(_mm_cvtsi64_si128(w));
            }
            const __m256d d = _mm256_cvtepi32_pd(raw);
            Vec4 r;
            memcpy(&r, &d, sizeof(r));
            return r;
        }
#endif
        if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>) {
            return __builtin_convertvector(__builtin_convertvector(v, Int4), Vec4);
        } else {
            return __builtin_convertvector(v, Vec4);
        }
    }
}

// The same lines from the position taps (p.off0 ...), C elements each.
template <typename T, int C>
void Flat(const ResizePass &p, int64_t begin, int64_t end)
{
    const int32_t *__restrict off0 = p.off0;
    const int32_t *__restrict off1 = p.off1;
    const double *__restrict w0 = p.w0;
    const double *__restrict w1 = p.w1;
    for (int64_t line = begin; line < end;) {
        const int64_t o = line / p.m;
        const int64_t j0 = line - o * p.m;
        const int64_t j1 = std::min(p.m, j0 + (end - line));
        const T *__restrict s = static_cast<const T *>(p.src) + o * p.n * C;
        double *__restrict d = p.dst + (line - p.dstBase) * C;
        if (p.copy) {
            for (int64_t j = j0; j < j1; j++, d += C) {
                const T *a = s + off0[j];
                for (int c = 0; c < C; c++) {
                    d[c] = LoadAs<T>(a[c]);
                }
            }
        } else {
            int64_t j = j0;
            if constexpr (C == 3 || C == 4) {
                // A position's channels as one vector of four: for three
                // channels the fourth lane reads the next pixel of the
                // source, inside the row while the taps are not its last
                // pixel, and is written over by the next position, so the
                // last position of the run is left to the loop below.
                const int32_t rowEnd = static_cast<int32_t>(p.n * C);
                for (; j + 1 < j1; j++, d += C) {
                    const int32_t o0 = off0[j], o1 = off1[j];
                    if (C == 3 && (o0 + 4 > rowEnd || o1 + 4 > rowEnd)) {
                        break;
                    }
                    const Vec4 x0 = Load4<T>(s + o0), x1 = Load4<T>(s + o1);
                    const Vec4 r = w0[j] * x0 + w1[j] * x1;
                    memcpy(d, &r, sizeof(r));
                }
            }
            for (; j < j1; j++, d += C) {
                const T *a = s + off0[j];
                const T *b = s + off1[j];
                const double u = w0[j], v = w1[j];
                for (int c = 0; c < C; c++) {
                    d[c] = u * LoadAs<T>(a[c]) + v * LoadAs<T>(b[c]);
                }
            }
        }
        line += j1 - j0;
    }
}

template <typename T>
void LinesOf(const ResizePass &p, int64_t begin, int64_t end)
{
    if (p.off0 != nullptr) {
        switch (p.inner) {
        case 1: Flat<T, 1>(p, begin, end); return;
        case 2: Flat<T, 2>(p, begin, end); return;
        case 3: Flat<T, 3>(p, begin, end); return;
        case 4: Flat<T, 4>(p, begin, end); return;
        }
    }
    switch (p.inner) {
    case 1: Lines<T, 1>(p, begin, end); break;
    case 2: Lines<T, 2>(p, begin, end); break;
    case 3: Lines<T, 3>(p, begin, end); break;
    case 4: Lines<T, 4>(p, begin, end); break;
    default: Lines<T, 0>(p, begin, end);
    }
}

} // namespace

void ResizeLines(const ResizePass &p, int64_t begin, int64_t end)
{
    DispatchType(p.srcType, [&](auto tag) {
        LinesOf<typename decltype(tag)::type>(p, begin, end);
    });
}

namespace {

constexpr int kLanes = KERNEL_DOUBLE_LANES;
typedef double VecD __attribute__((vector_size(kLanes * 8)));
typedef double VecDU __attribute__((vector_size(kLanes * 8), aligned(8)));
typedef int64_t VecL __attribute__((vector_size(kLanes * 8)));

inline VecD LoadD(const double *p)
{
    VecD v;
    memcpy(&v, p, sizeof(v));
    return v;
}

inline void StoreD(double *p, VecD v)
{
    memcpy(p, &v, sizeof(v));
}

} // namespace

// The loops below are written in the level's vectors, the same operations
// lane by lane as their scalar tails: the compiler's own vectorising at
// this optimisation level leaves loops of unknown length alone.
void ResizeCombine(double *d, const double *const rows[], const double w[], int nTaps,
                   int64_t len)
{
    if (nTaps == 2) {
        const double *r0 = rows[0];
        const double *r1 = rows[1];
        const double w0 = w[0], w1 = w[1];
        int64_t i = 0;
        for (; i + kLanes <= len; i += kLanes) {
            StoreD(d + i, w0 * LoadD(r0 + i) + w1 * LoadD(r1 + i));
        }
        for (; i < len; i++) {
            d[i] = w0 * r0[i] + w1 * r1[i];
        }
        return;
    }
    const double *r0 = rows[0];
    const double w0 = w[0];
    int64_t i = 0;
    for (; i + kLanes <= len; i += kLanes) {
        StoreD(d + i, w0 * LoadD(r0 + i));
    }
    for (; i < len; i++) {
        d[i] = w0 * r0[i];
    }
    for (int t = 1; t < nTaps; t++) {
        ResizeAccumulate(d, rows[t], w[t], len);
    }
}

void ResizeAccumulate(double *d, const double *row, double w, int64_t len)
{
    int64_t i = 0;
    for (; i + kLanes <= len; i += kLanes) {
        StoreD(d + i, LoadD(d + i) + w * LoadD(row + i));
    }
    for (; i < len; i++) {
        d[i] = d[i] + w * row[i];
    }
}

namespace {

// One sum in T by the rule of ResizeStore, without branches so that the
// loop runs in vectors: NaN becomes 0, the value is clamped to the type's
// bounds, and there (below 2^32 in magnitude) adding and taking away
// 1.5 * 2^52 rounds it to an integer, half to even, in the default
// rounding mode.
template <typename T> inline T RoundSaturate(double v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
        constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
        constexpr double shift = 6755399441055744.0;
        double c = v == v ? v : 0.0;
        c = c > lo ? c : lo;
        c = c < hi ? c : hi;
        c = (c + shift) - shift;
        using Wide = std::conditional_t<std::is_same_v<T, uint32_t>, int64_t, int32_t>;
        return static_cast<T>(static_cast<Wide>(c));
    }
}

// scale * sum[i] (scale 1: the sum itself) into out by RoundSaturate's
// rule, kLanes at a time: the same operations in vector form, so the same
// values. The product is skipped for scale 1, which would change nothing.
template <typename T>
void Store(const double *__restrict sum, T *__restrict out, int64_t len, double scale)
{
    int64_t i = 0;
    if constexpr (!std::is_floating_point_v<T>) {
        constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
        constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
        constexpr double shift = 6755399441055744.0;
        const VecD zero = VecD{} * 0.0, vlo = zero + lo, vhi = zero + hi, vshift = zero + shift;
        for (; i + kLanes <= len; i += kLanes) {
            VecD v = *reinterpret_cast<const VecDU *>(sum + i);
            if (scale != 1.0) {
                v = v * scale;
            }
            VecD c = v == v ? v : zero;
            c = c > vlo ? c : vlo;
            c = c < vhi ? c : vhi;
            c = (c + vshift) - vshift;
            if constexpr (std::is_same_v<T, uint32_t>) {
                const VecL n = __builtin_convertvector(c, VecL);
                for (int k = 0; k < kLanes; k++) {
                    out[i + k] = static_cast<T>(n[k]);
                }
            } else {
                // Whole numbers within T's range: each conversion is exact.
                typedef int32_t VecI __attribute__((vector_size(kLanes * 4)));
                typedef T VecT __attribute__((vector_size(kLanes * sizeof(T))));
                const VecT n = __builtin_convertvector(__builtin_convertvector(c, VecI), VecT);
                memcpy(out + i, &n, sizeof(n));
            }
        }
    }
    for (; i < len; i++) {
        out[i] = RoundSaturate<T>(scale != 1.0 ? sum[i] * scale : sum[i]);
    }
}

} // namespace

namespace {

// The average of a 2 x 2 block as the passes make it: each row's pair
// summed, then the two rows, the sum times 0.25, stored by ResizeStore's
// rule.
template <typename T> inline T Avg4(T a, T b, T c, T d)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(((LoadAs<T>(a) + LoadAs<T>(b)) + (LoadAs<T>(c) + LoadAs<T>(d))) *
                              0.25);
    } else {
        // The sum is a whole number, exact in double as it is here, and
        // its quarter rounds half to even by this: s = 4q + r rounds up
        // for r = 3, and for r = 2 when q is odd.
        using W = std::conditional_t<(sizeof(T) < 4), int32_t, int64_t>;
        const W s = (W(a) + W(b)) + (W(c) + W(d));
        return static_cast<T>((s + 1 + ((s >> 2) & 1)) >> 2);
    }
}

// out[i] = Avg4(a[i], b[i], c[i], d[i]) for i below len, in the level's
// vectors for doubles and bytes (the same operations lane by lane). The
// rows are fetched a kilobyte ahead: the stretches of HalveRow are short
// enough that the processor's own prefetch falls behind.
template <typename T>
void Avg4Run(const T *a, const T *b, const T *c, const T *d, T *__restrict out, int64_t len)
{
    int64_t i = 0;
    if constexpr (std::is_same_v<T, double>) {
        for (; i + kLanes <= len; i += kLanes) {
            __builtin_prefetch(a + i + 512);
            __builtin_prefetch(c + i + 512);
            VecD x0, x1, y0, y1;
            memcpy(&x0, a + i, sizeof(x0));
            memcpy(&x1, b + i, sizeof(x1));
            memcpy(&y0, c + i, sizeof(y0));
            memcpy(&y1, d + i, sizeof(y1));
            const VecD v = ((x0 + x1) + (y0 + y1)) * 0.25;
            memcpy(out + i, &v, sizeof(v));
        }
    } else if constexpr (std::is_same_v<T, uint8_t>) {
#if KERNEL_LEVEL >= 2
        // The widening loads as single instructions, which the generic
        // form below does not become at this level.
        const __m512i one = _mm512_set1_epi16(1);
        for (; i + 32 <= len; i += 32) {
            __builtin_prefetch(a + i + 1024);
            __builtin_prefetch(c + i + 1024);
            auto widen = [](const uint8_t *p) {
                return _mm512_cvtepu8_epi16(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
            };
            const __m512i s = _mm512_add_epi16(_mm512_add_epi16(widen(a + i), widen(b + i)),
                                               _mm512_add_epi16(widen(c + i), widen(d + i)));
            const __m512i q = _mm512_srli_epi16(
                _mm512_add_epi16(_mm512_add_epi16(s, one),
                                 _mm512_and_si512(_mm512_srli_epi16(s, 2), one)),
                2);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                                _mm512_maskz_cvtepi16_epi8(0xffffffffu, q));
        }
#endif
        constexpr int n = kLanes * 4;
        typedef uint8_t VecB __attribute__((vector_size(n)));
        typedef uint16_t VecW __attribute__((vector_size(2 * n)));
        for (; i + n <= len; i += n) {
            __builtin_prefetch(a + i + 1024);
            __builtin_prefetch(c + i + 1024);
            VecB x0, x1, y0, y1;
            memcpy(&x0, a + i, sizeof(x0));
            memcpy(&x1, b + i, sizeof(x1));
            memcpy(&y0, c + i, sizeof(y0));
            memcpy(&y1, d + i, sizeof(y1));
            const VecW s = (__builtin_convertvector(x0, VecW) + __builtin_convertvector(x1, VecW)) +
                           (__builtin_convertvector(y0, VecW) + __builtin_convertvector(y1, VecW));
            const VecW q = (s + 1 + ((s >> 2) & 1)) >> 2;
            const VecB r = __builtin_convertvector(q, VecB);
            memcpy(out + i, &r, sizeof(r));
        }
    }
    for (; i < len; i++) {
        out[i] = Avg4<T>(a[i], b[i], c[i], d[i]);
    }
}

// Pixels of C elements (C = 0: c, known at run time). Pixels of a few
// elements are averaged at every element offset of a stretch of the rows,
// where the pairs C apart run contiguously, and every other pixel of the
// averages is kept.
template <typename T, int C>
void HalveRow(const T *r0, const T *r1, T *out, int64_t m, int64_t c, bool stream)
{
    (void)stream;
    if constexpr (C == 0) {
        for (int64_t j = 0; j < m; j++, r0 += 2 * c, r1 += 2 * c, out += c) {
            Avg4Run<T>(r0, r0 + c, r1, r1 + c, out, c);
        }
    } else {
        constexpr int64_t kStretch = 256;
        T avg[2 * kStretch * C];
        for (int64_t j0 = 0; j0 < m; j0 += kStretch) {
            const int64_t nj = std::min(kStretch, m - j0);
            const int64_t k0 = 2 * j0 * C;
            Avg4Run<T>(r0 + k0, r0 + k0 + C, r1 + k0, r1 + k0 + C, avg, 2 * nj * C - C);
            T *o = out + j0 * C;
            int64_t j = 0;
#if KERNEL_LEVEL >= 1
            if constexpr (std::is_same_v<T, uint8_t> && C == 3) {
                // Three pixels of the averages' sixteen bytes kept in one
                // shuffle; the seven bytes stored past them are written
                // over by the next step, so it stops sixteen short.
                const __m128i keep =
                    _mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1);
                for (; (j + 3) * C + 7 <= nj * C && 2 * j * C + 16 <= 2 * nj * C - C; j += 3) {
                    const __m128i v =
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(avg + 2 * j * C));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + j * C),
                                     _mm_shuffle_epi8(v, keep));
                }
            }
#endif
#if KERNEL_LEVEL >= 1
            if constexpr (sizeof(T) == 8) {
                if (stream) {
                    for (; j < nj; j++) {
                        for (int e = 0; e < C; e++) {
                            long long bits;
                            memcpy(&bits, avg + 2 * j * C + e, sizeof(bits));
                            _mm_stream_si64(reinterpret_cast<long long *>(o + j * C + e), bits);
                        }
                    }
                }
            }
#endif
            for (; j < nj; j++) {
                for (int e = 0; e < C; e++) {
                    o[j * C + e] = avg[2 * j * C + e];
                }
            }
        }
    }
}

template <typename T>
void HalveOf(const T *r0, const T *r1, T *out, int64_t m, int64_t c, bool stream)
{
    switch (c) {
    case 1: HalveRow<T, 1>(r0, r1, out, m, c, stream); break;
    case 2: HalveRow<T, 2>(r0, r1, out, m, c, stream); break;
    case 3: HalveRow<T, 3>(r0, r1, out, m, c, stream); break;
    case 4: HalveRow<T, 4>(r0, r1, out, m, c, stream); break;
    default: HalveRow<T, 0>(r0, r1, out, m, c, stream);
    }
#if KERNEL_LEVEL >= 1
    if (stream) {
        _mm_sfence();
    }
#endif
}

} // namespace

void ResizeHalve(int type, const void *r0, const void *r1, void *out, int64_t m, int64_t c,
                 bool stream)
{
    DispatchType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        HalveOf<T>(static_cast<const T *>(r0), static_cast<const T *>(r1), static_cast<T *>(out),
                   m, c, stream);
    });
}

namespace {

// Bytes from two rows: the sum of ResizeCombine rounded half to even by
// the conversion (the default rounding mode, as RoundSaturate's shift
// assumes) and clamped after: for a finite sum within the 32-bit range
// the same byte as RoundSaturate's clamp before rounding. Returns the
// count done; the rest is left to the general loop. stream: the bytes
// bypass the cache, for a result too large to stay there, which saves
// reading each line of it in before it is written.
int64_t CombineBytes(uint8_t *out, const double *r0, const double *r1, double w0, double w1,
                     int64_t len, bool stream)
{
    int64_t i = 0;
#if KERNEL_LEVEL >= 1
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(255);
    for (; i + 8 <= len; i += 8) {
        const VecD v0 = w0 * LoadD(r0 + i) + w1 * LoadD(r1 + i);
#if KERNEL_LEVEL >= 2
        __m512d d;
        memcpy(&d, &v0, sizeof(d));
        __m256i n = _mm512_maskz_cvtpd_epi32(0xff, d);
        n = _mm256_min_epi32(_mm256_max_epi32(n, _mm256_setzero_si256()), _mm256_set1_epi32(255));
        const __m128i bytes = _mm256_maskz_cvtepi32_epi8(0xff, n);
        if (stream) {
            _mm_stream_si64(reinterpret_cast<long long *>(out + i), _mm_cvtsi128_si64(bytes));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), bytes);
        }
#else
        const VecD v1 = w0 * LoadD(r0 + i + 4) + w1 * LoadD(r1 + i + 4);
        __m256d d0, d1;
        memcpy(&d0, &v0, sizeof(d0));
        memcpy(&d1, &v1, sizeof(d1));
        const __m128i n0 = _mm_min_epi32(_mm_max_epi32(_mm256_cvtpd_epi32(d0), zero), top);
        const __m128i n1 = _mm_min_epi32(_mm_max_epi32(_mm256_cvtpd_epi32(d1), zero), top);
        const __m128i h = _mm_packus_epi32(n0, n1);
        const __m128i bytes = _mm_packus_epi16(h, h);
        if (stream) {
            _mm_stream_si64(reinterpret_cast<long long *>(out + i), _mm_cvtsi128_si64(bytes));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), bytes);
        }
#endif
    }
    if (stream) {
        // The streamed stores are ordered before whatever the caller
        // does next, such as telling the other threads it is done.
        _mm_sfence();
    }
    (void)zero;
    (void)top;
#else
    (void)out;
    (void)r0;
    (void)r1;
    (void)w0;
    (void)w1;
    (void)len;
    (void)stream;
#endif
    return i;
}

} // namespace

void ResizeCombineStore(int type, void *out, const double *const rows[], const double w[],
                        int nTaps, int64_t len, bool bounded, bool stream)
{
    if (bounded && type == TENSOR_BYTE && nTaps == 2) {
        const int64_t done =
            CombineBytes(static_cast<uint8_t *>(out), rows[0], rows[1], w[0], w[1], len, stream);
        if (done == len) {
            return;
        }
        const double *rest[2] = {rows[0] + done, rows[1] + done};
        ResizeCombineStore(type, static_cast<uint8_t *>(out) + done, rest, w, 2, len - done,
                           false, false);
        return;
    }
    DispatchType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        constexpr int64_t kStretch = 512;
        double sum[kStretch];
        const double *at[kRingTaps];
        T *o = static_cast<T *>(out);
        for (int64_t i = 0; i < len; i += kStretch) {
            const int64_t n = std::min(kStretch, len - i);
            for (int t = 0; t < nTaps; t++) {
                at[t] = rows[t] + i;
            }
            ResizeCombine(sum, at, w, nTaps, n);
            Store<T>(sum, o + i, n, 1.0);
        }
    });
}

void ResizeStore(int type, const double *sum, void *out, int64_t len, double scale)
{
    DispatchType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        Store<T>(sum, static_cast<T *>(out), len, scale);
    });
}

} // namespace KERNEL_NS

#include "level_end.h"
