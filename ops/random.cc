// random.cc --
//
//	Random tensors. Each interpreter has one generator, PCG64 (O'Neill's
//	permuted congruential generator, 128-bit state, XSL-RR output of 64
//	bits), kept as associated data. It is seeded from the system's entropy
//	on first use, or by tensor::config -seed n, which seeds it the way
//	NumPy's PCG64(n) is seeded (SeedSequence(n) gives the 128-bit state
//	and increment), so that a seed gives the same stream on every machine
//	and in NumPy. Each distribution draws as NumPy's Generator draws it,
//	so that a seed gives NumPy's values too.

#include "numops.h"

#include "../core/parallel.h"

#include <sys/random.h>

#include <cstdio>
#include <ctime>
#include <vector>

const char *const randomDistNames[RANDOM_NDISTS + 1] = {"uniform", "normal", "integer",
                                                         nullptr};

namespace {

using u128 = unsigned __int128;

struct Pcg64 {
    u128 state;
    u128 inc;
};

constexpr u128 kPcgMult = (static_cast<u128>(0x2360ED051FC65DA4ULL) << 64) | 0x4385DF649FCCF645ULL;

inline uint64_t NextRaw(Pcg64 &g)
{
    g.state = g.state * kPcgMult + g.inc;
    const uint64_t hi = static_cast<uint64_t>(g.state >> 64);
    const uint64_t x = hi ^ static_cast<uint64_t>(g.state);
    const unsigned rot = static_cast<unsigned>(hi >> 58);
    return (x >> rot) | (x << ((64 - rot) & 63));
}

// Moves the generator delta steps ahead in O(log delta) steps (Brown's
// method): the state after k steps is A s + C for A, C built by squaring.
void Advance(Pcg64 &g, u128 delta)
{
    u128 accMult = 1, accPlus = 0, curMult = kPcgMult, curPlus = g.inc;
    while (delta > 0) {
        if (delta & 1) {
            accMult *= curMult;
            accPlus = accPlus * curMult + curPlus;
        }
        curPlus = (curMult + 1) * curPlus;
        curMult *= curMult;
        delta >>= 1;
    }
    g.state = accMult * g.state + accPlus;
}

// The reference generator's seeding from a state and a stream number.
void SeedPcg(Pcg64 &g, u128 initState, u128 initSeq)
{
    g.state = 0;
    g.inc = (initSeq << 1) | 1;
    NextRaw(g);
    g.state += initState;
    NextRaw(g);
}

// A double in [0, 1): the top 53 bits of one output.
inline double NextDouble(Pcg64 &g)
{
    return static_cast<double>(NextRaw(g) >> 11) * 0x1.0p-53;
}

// NumPy's SeedSequence for a non-negative integer seed with its default
// pool of four 32-bit words: the seed's 32-bit words (least significant
// first) are hashed into the pool, which then gives the four 64-bit words
// of state and increment.
void SeedFromInteger(Pcg64 &g, uint64_t seed)
{
    const uint32_t kInitA = 0x43b0d7e5, kMultA = 0x931e8875;
    const uint32_t kInitB = 0x8b51f9dd, kMultB = 0x58f38ded;
    const uint32_t kMixL = 0xca01f9dd, kMixR = 0x4973f715;
    uint32_t entropy[2] = {static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32)};
    const int nEntropy = (seed >> 32) != 0 ? 2 : 1;
    uint32_t hashConst = kInitA;
    auto hashmix = [&](uint32_t value) {
        value ^= hashConst;
        hashConst *= kMultA;
        value *= hashConst;
        value ^= value >> 16;
        return value;
    };
    auto mix = [&](uint32_t x, uint32_t y) {
        uint32_t result = kMixL * x - kMixR * y;
        result ^= result >> 16;
        return result;
    };
    uint32_t pool[4];
    for (int i = 0; i < 4; i++) {
        pool[i] = hashmix(i < nEntropy ? entropy[i] : 0);
    }
    for (int src = 0; src < 4; src++) {
        for (int dst = 0; dst < 4; dst++) {
            if (src != dst) {
                pool[dst] = mix(pool[dst], hashmix(pool[src]));
            }
        }
    }
    uint32_t words[8];
    hashConst = kInitB;
    for (int i = 0; i < 8; i++) {
        uint32_t v = pool[i % 4];
        v ^= hashConst;
        hashConst *= kMultB;
        v *= hashConst;
        v ^= v >> 16;
        words[i] = v;
    }
    uint64_t w[4];
    for (int i = 0; i < 4; i++) {
        w[i] = words[2 * i] | (static_cast<uint64_t>(words[2 * i + 1]) << 32);
    }
    SeedPcg(g, (static_cast<u128>(w[0]) << 64) | w[1], (static_cast<u128>(w[2]) << 64) | w[3]);
}

// 256 bits from the system for an unseeded generator.
void SeedFromSystem(Pcg64 &g)
{
    uint64_t w[4] = {};
    size_t got = 0;
    while (got < sizeof(w)) {
        ssize_t n = getrandom(reinterpret_cast<char *>(w) + got, sizeof(w) - got, 0);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got < sizeof(w)) {
        FILE *f = fopen("/dev/urandom", "rb");
        if (f != nullptr) {
            got = fread(w, 1, sizeof(w), f);
            fclose(f);
        }
        // Without either source the clock and an address still make
        // interpreters differ.
        w[0] ^= static_cast<uint64_t>(time(nullptr));
        w[1] ^= reinterpret_cast<uintptr_t>(&g);
        w[2] ^= static_cast<uint64_t>(clock());
    }
    SeedPcg(g, (static_cast<u128>(w[0]) << 64) | w[1], (static_cast<u128>(w[2]) << 64) | w[3]);
}

// The interpreter's generator and the last seed given.
struct RandomState {
    Pcg64 gen;
    bool seeded;
    Tcl_WideInt seed;
    bool has32;         // half32 is the high half of the last output, not yet drawn
    uint32_t half32;
};

const char *const kAssocKey = "tensor::random";

void DeleteRandomState(ClientData clientData, Tcl_Interp *)
{
    Tcl_Free(static_cast<char *>(clientData));
}

RandomState *GetRandomState(Tcl_Interp *interp)
{
    RandomState *rs = static_cast<RandomState *>(Tcl_GetAssocData(interp, kAssocKey, nullptr));
    if (rs == nullptr) {
        rs = reinterpret_cast<RandomState *>(Tcl_Alloc(sizeof(RandomState)));
        rs->seeded = false;
        rs->seed = 0;
        rs->has32 = false;
        rs->half32 = 0;
        SeedFromSystem(rs->gen);
        Tcl_SetAssocData(interp, kAssocKey, DeleteRandomState, rs);
    }
    return rs;
}

// The ziggurat of Marsaglia and Tsang with 256 strips, as NumPy draws it:
// one 64-bit output gives the strip (low 8 bits), the sign (the next bit)
// and a 52-bit magnitude; NumPy's own tables, and the C library's exp and
// log1p in the rare wedge and tail tests, as NumPy calls them.
namespace zig {
#include "zigtables.h"
}

const double kZigR = 3.6541528853610087963519472518;
const double kZigInvR = 0.27366123732975827203338247596;

// A generator that counts the outputs it has given: a normal value takes a
// varying number of them.
struct CountedGen {
    Pcg64 g;
    uint64_t pos;
};

inline uint64_t NextRaw(CountedGen &c)
{
    c.pos++;
    return NextRaw(c.g);
}

inline double NextDouble(CountedGen &c)
{
    return static_cast<double>(NextRaw(c) >> 11) * 0x1.0p-53;
}

// A generator at output pos of the stream that start begins.
CountedGen GenAt(const Pcg64 &start, uint64_t pos)
{
    CountedGen c{start, pos};
    Advance(c.g, static_cast<u128>(pos));
    return c;
}

inline double NextNormal(CountedGen &g)
{
    for (;;) {
        uint64_t raw = NextRaw(g);
        const unsigned idx = raw & 0xff;
        raw >>= 8;
        const bool negative = raw & 1;
        const uint64_t rabs = (raw >> 1) & 0x000fffffffffffffULL;
        double x = static_cast<double>(rabs) * zig::zigWi[idx];
        if (negative) {
            x = -x;
        }
        if (rabs < zig::zigKi[idx]) {
            return x;
        }
        if (idx == 0) {
            // The tail beyond r, by Marsaglia's method; NumPy takes the
            // tail's sign from bit 8 of the magnitude, not the sign bit.
            for (;;) {
                const double xx = -kZigInvR * std::log1p(-NextDouble(g));
                const double yy = -std::log1p(-NextDouble(g));
                if (yy + yy > xx * xx) {
                    return ((rabs >> 8) & 1) ? -(kZigR + xx) : kZigR + xx;
                }
            }
        }
        if ((zig::zigFi[idx - 1] - zig::zigFi[idx]) * NextDouble(g) + zig::zigFi[idx] <
            std::exp(-0.5 * x * x)) {
            return x;
        }
    }
}

// Normal values take one output each but for the rare rejections, and a
// bounded integer one 32-bit half but for its rejections, so where a value
// starts in the stream depends on every value before it. A long fill is
// cut into pieces of kPiece stream positions, and each piece is first
// walked from its own first position as if a value started there,
// recording the first starts it meets. The true walk enters a piece a few
// positions past its first at most, and almost always on one of the
// recorded starts: from there the two walks are one, so the piece's count
// of values follows without walking it again (the rare piece where they do
// not meet is walked from the true entry). The second pass then fills each
// piece's values from its true entry into their places: the serial
// stream's values, whatever the split.
constexpr uint64_t kPiece = 1 << 14;
constexpr int kHeads = 32;

struct Piece {
    uint64_t heads[kHeads];     // the first starts of the walk from the piece's first position
    int nHeads;
    int64_t count;              // values that walk starts in the piece
    uint64_t exit;              // the start it reaches past the piece
    uint64_t entry;             // the true walk's first start in the piece
    int64_t trueCount;
    int64_t offset;             // values before the piece in the true walk
};

// The first pass of a long fill: walks each piece from its own first
// position, recording the first starts it meets, its count of values and
// where the walk leaves it.
template <typename At, typename Draw>
void WalkPieces(At at, Draw draw, std::vector<Piece> &pieces)
{
    using Stream = decltype(at(0));
    ParallelFor(static_cast<int64_t>(pieces.size()), 1, [&](int64_t pb, int64_t pe) {
        for (int64_t k = pb; k < pe; k++) {
            Piece &p = pieces[k];
            Stream c = at(k * kPiece);
            const uint64_t end = (k + 1) * kPiece;
            p.nHeads = 0;
            p.count = 0;
            while (c.pos < end) {
                if (p.nHeads < kHeads) {
                    p.heads[p.nHeads++] = c.pos;
                }
                draw(c);
                p.count++;
            }
            p.exit = c.pos;
        }
    });
}

// Follows the true walk through the walked pieces, setting each one's
// entry, true count and offset; returns the values the pieces hold and,
// in *entryPtr, the start past the last piece.
template <typename At, typename Draw>
int64_t ChainPieces(At at, Draw draw, std::vector<Piece> &pieces, uint64_t *entryPtr)
{
    using Stream = decltype(at(0));
    uint64_t entry = 0;
    int64_t offset = 0;
    for (size_t k = 0; k < pieces.size(); k++) {
        Piece &p = pieces[k];
        const uint64_t end = (k + 1) * kPiece;
        p.entry = entry;
        p.offset = offset;
        if (entry >= end) {
            p.trueCount = 0;
            continue;
        }
        int j = 0;
        while (j < p.nHeads && p.heads[j] != entry) {
            j++;
        }
        if (j < p.nHeads) {
            p.trueCount = p.count - j;
            entry = p.exit;
        } else {
            Stream c = at(entry);
            p.trueCount = 0;
            while (c.pos < end) {
                draw(c);
                p.trueCount++;
            }
            entry = c.pos;
        }
        offset += p.trueCount;
    }
    *entryPtr = entry;
    return offset;
}

// Fills d[0..m) with draw(stream) from the stream at(0) and returns the
// stream past the last value. at(pos) is the stream at position pos, whose
// member pos counts the positions drawn; perValue is about the positions a
// value takes, for the count of pieces.
template <typename At, typename Draw>
auto FillPieces(At at, Draw draw, double perValue, double *d, ptrdiff_t m) -> decltype(at(0))
{
    using Stream = decltype(at(0));
    if (m < (1 << 16) || ParallelThreads() < 2) {
        Stream c = at(0);
        for (ptrdiff_t i = 0; i < m; i++) {
            d[i] = draw(c);
        }
        return c;
    }
    // Enough positions for m values but in a vanishingly rare stream; the
    // values beyond are drawn after.
    const int64_t nPieces = static_cast<int64_t>(m * perValue * 1.0625 / kPiece) + 2;
    std::vector<Piece> pieces(static_cast<size_t>(nPieces));
    WalkPieces(at, draw, pieces);
    uint64_t finish;
    const int64_t offset = ChainPieces(at, draw, pieces, &finish);
    ParallelFor(nPieces, 1, [&](int64_t pb, int64_t pe) {
        for (int64_t k = pb; k < pe; k++) {
            const Piece &p = pieces[k];
            if (p.offset >= m) {
                continue;
            }
            const int64_t n = std::min<int64_t>(p.trueCount, m - p.offset);
            Stream c = at(p.entry);
            double *out = d + p.offset;
            for (int64_t i = 0; i < n; i++) {
                out[i] = draw(c);
            }
            if (p.offset + n == m) {
                finish = c.pos;     // the one piece holding the last value
            }
        }
    });
    Stream c = at(finish);
    for (ptrdiff_t i = offset; i < m; i++) {
        d[i] = draw(c);
    }
    return c;
}

void FillNormal(Pcg64 &g, double *d, ptrdiff_t m, double mean, double sd)
{
    const Pcg64 start = g;
    // About one output in a hundred goes to a rejection.
    g = FillPieces([&](uint64_t pos) { return GenAt(start, pos); },
                   [&](CountedGen &c) { return mean + sd * NextNormal(c); }, 1.02, d, m).g;
}

// Uniform values take one output each, so element i is the one of output
// i from the start whatever the split: a piece starts its own copy of the
// generator where its first element's output is, and runs four such
// copies side by side over its quarters, four chains of multiplications
// instead of one.
void FillUniform(const Pcg64 &start, double *d, ptrdiff_t begin, ptrdiff_t end, double lo,
                 double hi)
{
    const bool unit = lo == 0.0 && hi == 1.0;
    const double width = hi - lo;
    auto value = [&](Pcg64 &g) {
        const double u = NextDouble(g);
        if (unit) {
            return u;
        }
        const double x = lo + width * u;
        // Rounding may reach hi, which the range excludes.
        return x < hi ? x : std::nextafter(hi, lo);
    };
    const ptrdiff_t q = (end - begin) / 4;
    Pcg64 g[4];
    g[0] = start;
    Advance(g[0], static_cast<u128>(begin));
    for (int k = 1; k < 4; k++) {
        g[k] = g[k - 1];
        Advance(g[k], static_cast<u128>(q));
    }
    double *p0 = d + begin, *p1 = p0 + q, *p2 = p1 + q, *p3 = p2 + q;
    for (ptrdiff_t i = 0; i < q; i++) {
        p0[i] = value(g[0]);
        p1[i] = value(g[1]);
        p2[i] = value(g[2]);
        p3[i] = value(g[3]);
    }
    for (ptrdiff_t i = begin + 4 * q; i < end; i++) {
        d[i] = value(g[3]);
    }
}

// NumPy's 32-bit draws: each 64-bit output gives its low half, then its
// high half at the next draw, the half kept between calls. pos counts the
// halves drawn.
struct HalfGen {
    Pcg64 g;
    bool has;           // half is the high half of the last output, not yet drawn
    uint32_t half;
    uint64_t pos;
};

inline uint32_t NextUint32(HalfGen &h)
{
    h.pos++;
    if (h.has) {
        h.has = false;
        return h.half;
    }
    const uint64_t raw = NextRaw(h.g);
    h.has = true;
    h.half = static_cast<uint32_t>(raw >> 32);
    return static_cast<uint32_t>(raw);
}

// The 32-bit stream that start begins, at half pos.
HalfGen HalfAt(const HalfGen &start, uint64_t pos)
{
    if (pos == 0) {
        return start;
    }
    const uint64_t q = start.has ? pos - 1 : pos;   // halves of whole outputs past the kept one
    HalfGen h{start.g, false, 0, pos};
    Advance(h.g, static_cast<u128>(q / 2));
    if (q & 1) {
        const uint64_t raw = NextRaw(h.g);
        h.has = true;
        h.half = static_cast<uint32_t>(raw >> 32);
    }
    return h;
}

// An integer of 0..rng (rng below 2^32 - 1) without bias, as NumPy's
// bounded 32-bit draws give it: Lemire's multiply-and-reject on 32-bit
// draws.
inline uint32_t NextBounded32(HalfGen &h, uint32_t rng)
{
    const uint32_t excl = rng + 1;
    uint64_t m = static_cast<uint64_t>(NextUint32(h)) * excl;
    uint32_t low = static_cast<uint32_t>(m);
    if (low < excl) {
        const uint32_t threshold = (UINT32_MAX - rng) % excl;
        while (low < threshold) {
            m = static_cast<uint64_t>(NextUint32(h)) * excl;
            low = static_cast<uint32_t>(m);
        }
    }
    return static_cast<uint32_t>(m >> 32);
}

// Whole numbers lo..hi in the order of NumPy's Generator.integers(lo, hi +
// 1): no draw for one value, whole 32-bit draws for 2^32 values, the
// bounded 32-bit draws between. Bounds in the int range keep every range
// within 2^32, so NumPy's 64-bit draws never come into it.
void FillIntegers(RandomState *rs, double *d, ptrdiff_t m, int64_t lo, int64_t hi)
{
    const uint64_t rng = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    auto value = [lo](uint64_t k) {
        return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(lo) + k));
    };
    if (rng == 0) {
        for (ptrdiff_t i = 0; i < m; i++) {
            d[i] = value(0);
        }
        return;
    }
    const HalfGen start{rs->gen, rs->has32, rs->half32, 0};
    const auto at = [&](uint64_t pos) { return HalfAt(start, pos); };
    HalfGen end;
    if (rng == UINT32_MAX) {
        end = FillPieces(at, [&](HalfGen &h) { return value(NextUint32(h)); }, 1.0, d, m);
    } else {
        const uint32_t r32 = static_cast<uint32_t>(rng);
        const uint32_t threshold = (UINT32_MAX - r32) % (r32 + 1);
        const double perValue = 0x1.0p32 / (0x1.0p32 - threshold);
        end = FillPieces(at, [&](HalfGen &h) { return value(NextBounded32(h, r32)); }, perValue,
                         d, m);
    }
    rs->gen = end.g;
    rs->has32 = end.has;
    rs->half32 = end.half;
}

} // namespace

int RandomFill(Tcl_Interp *interp, Tensor *t, int dist, double a, double b)
{
    RandomState *rs = GetRandomState(interp);
    Pcg64 &g = rs->gen;
    double *d = static_cast<double *>(t->data);
    const ptrdiff_t n = t->data == nullptr ? 0 : Tensor_NElements(t);
    const ptrdiff_t slab = ptrdiff_t(1) << 20;
    for (ptrdiff_t s = 0; s < n; s += slab) {
        const ptrdiff_t e = std::min(n, s + slab);
        switch (dist) {
        case RANDOM_UNIFORM: {
            const Pcg64 start = g;
            ParallelFor(e - s, 1 << 16, [&](int64_t pb, int64_t pe) {
                FillUniform(start, d + s, pb, pe, a, b);
            });
            Advance(g, static_cast<u128>(e - s));
            break;
        }
        case RANDOM_NORMAL:
            FillNormal(g, d + s, e - s, a, b);
            break;
        default:
            FillIntegers(rs, d + s, e - s, static_cast<int64_t>(a), static_cast<int64_t>(b));
            break;
        }
        if (CheckInterrupt(interp) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

int RandomCheckSeed(Tcl_Interp *interp, Tcl_Obj *value)
{
    Tcl_WideInt n;
    return Tcl_GetWideIntFromObj(interp, value, &n);
}

int RandomSetSeed(Tcl_Interp *interp, Tcl_Obj *value)
{
    Tcl_WideInt n;
    if (Tcl_GetWideIntFromObj(interp, value, &n) != TCL_OK) {
        return TCL_ERROR;
    }
    RandomState *rs = GetRandomState(interp);
    SeedFromInteger(rs->gen, static_cast<uint64_t>(n));
    rs->seeded = true;
    rs->seed = n;
    rs->has32 = false;
    return TCL_OK;
}

Tcl_Obj *RandomGetSeed(Tcl_Interp *interp)
{
    RandomState *rs = static_cast<RandomState *>(Tcl_GetAssocData(interp, kAssocKey, nullptr));
    return rs != nullptr && rs->seeded ? Tcl_NewWideIntObj(rs->seed) : Tcl_NewObj();
}
