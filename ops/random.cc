// random.cc --
//
//	Random tensors. Each interpreter has one generator, PCG64 (O'Neill's
//	permuted congruential generator, 128-bit state, XSL-RR output of 64
//	bits), kept as associated data. It is seeded from the system's entropy
//	on first use, or by tensor::config -seed n, which seeds it the way
//	NumPy's PCG64(n) is seeded (SeedSequence(n) gives the 128-bit state
//	and increment), so that a seed gives the same stream on every machine
//	and in NumPy. Every value is computed with the exactly rounded
//	operations of IEEE arithmetic only: the normal deviates' tables and
//	their exp and log are the package's own, never the C library's, whose
//	last bits differ between systems.

#include "numerics.h"

#include "../core/parallel.h"

#include <sys/random.h>

#include <cstdio>
#include <ctime>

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
        SeedFromSystem(rs->gen);
        Tcl_SetAssocData(interp, kAssocKey, DeleteRandomState, rs);
    }
    return rs;
}

// exp and log from exactly rounded operations only, accurate to a few
// units in the last place, for the normal deviates: the same bits on every
// machine. ldexp and frexp are exact.
const double kLn2Hi = 6.93147180369123816490e-01;  // trailing zeros: k*kLn2Hi is exact
const double kLn2Lo = 1.90821492927058770002e-10;

double OwnExp(double x)
{
    if (x < -746.0) {
        return 0.0;
    }
    const double k = std::floor(x * 1.44269504088896338700 + 0.5);
    const double r = (x - k * kLn2Hi) - k * kLn2Lo;    // |r| <= 0.35
    // Taylor series to r^14 / 14!, far below one unit in the last place.
    double p = 1.0;
    for (int n = 14; n >= 1; n--) {
        p = 1.0 + p * r / n;
    }
    return std::ldexp(p, static_cast<int>(k));
}

// For x > 0.
double OwnLog(double x)
{
    int e;
    double m = std::frexp(x, &e);
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        e--;
    }
    const double f = m - 1.0;               // exact
    const double s = f / (2.0 + f);         // |s| < 0.172
    const double z = s * s;
    // log(1 + f) = 2 atanh(s) = 2s (1 + z/3 + z^2/5 + ...).
    double p = 0.0;
    for (int n = 25; n >= 3; n -= 2) {
        p = (1.0 / n + p) * z;
    }
    const double lg = 2.0 * s + 2.0 * s * p;
    return e * kLn2Hi + (lg + e * kLn2Lo);
}

// The ziggurat of Marsaglia and Tsang with 256 strips, in the layout that
// takes its strip, sign and 52-bit magnitude from one 64-bit output.
struct Ziggurat {
    uint64_t k[256];
    double w[256];
    double f[256];
    double r;
};

Ziggurat BuildZiggurat()
{
    Ziggurat z;
    const double m1 = 0x1.0p52;
    const double vn = 4.928673233974658e-3;   // area of each strip, r f(r) + tail
    double dn = 3.6541528853610088;           // start of the tail
    double tn = dn;
    z.r = dn;
    const double q = vn / OwnExp(-0.5 * dn * dn);
    z.k[0] = static_cast<uint64_t>((dn / q) * m1);
    z.k[1] = 0;
    z.w[0] = q / m1;
    z.w[255] = dn / m1;
    z.f[0] = 1.0;
    z.f[255] = OwnExp(-0.5 * dn * dn);
    for (int i = 254; i >= 1; i--) {
        dn = std::sqrt(-2.0 * OwnLog(vn / dn + OwnExp(-0.5 * dn * dn)));
        z.k[i + 1] = static_cast<uint64_t>((dn / tn) * m1);
        tn = dn;
        z.f[i] = OwnExp(-0.5 * dn * dn);
        z.w[i] = dn / m1;
    }
    return z;
}

const Ziggurat &ZigguratTables()
{
    static const Ziggurat tables = BuildZiggurat();    // built once, thread-safe
    return tables;
}

inline double NextNormal(Pcg64 &g, const Ziggurat &z)
{
    for (;;) {
        uint64_t raw = NextRaw(g);
        const unsigned idx = raw & 0xff;
        raw >>= 8;
        const bool negative = raw & 1;
        const uint64_t rabs = (raw >> 1) & 0x000fffffffffffffULL;
        double x = static_cast<double>(rabs) * z.w[idx];
        if (negative) {
            x = -x;
        }
        if (rabs < z.k[idx]) {
            return x;
        }
        if (idx == 0) {
            // The tail beyond r, by Marsaglia's method.
            for (;;) {
                const double xx = -OwnLog(1.0 - NextDouble(g)) / z.r;
                const double yy = -OwnLog(1.0 - NextDouble(g));
                if (yy + yy > xx * xx) {
                    return negative ? -(z.r + xx) : z.r + xx;
                }
            }
        }
        if ((z.f[idx - 1] - z.f[idx]) * NextDouble(g) + z.f[idx] < OwnExp(-0.5 * x * x)) {
            return x;
        }
    }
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

// An integer of 0..range-1 (range 1..2^32) without bias: Lemire's
// multiply-and-reject.
inline uint64_t NextBelow(Pcg64 &g, uint64_t range)
{
    u128 m = static_cast<u128>(NextRaw(g)) * range;
    uint64_t low = static_cast<uint64_t>(m);
    if (low < range) {
        const uint64_t threshold = (0 - range) % range;
        while (low < threshold) {
            m = static_cast<u128>(NextRaw(g)) * range;
            low = static_cast<uint64_t>(m);
        }
    }
    return static_cast<uint64_t>(m >> 64);
}

} // namespace

int RandomFill(Tcl_Interp *interp, Tensor *t, int dist, double a, double b)
{
    RandomState *rs = GetRandomState(interp);
    Pcg64 &g = rs->gen;
    double *d = static_cast<double *>(t->data);
    const ptrdiff_t n = t->data == nullptr ? 0 : Tensor_NElements(t);
    const ptrdiff_t slab = ptrdiff_t(1) << 20;
    const Ziggurat &z = ZigguratTables();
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
            for (ptrdiff_t i = s; i < e; i++) {
                d[i] = a + b * NextNormal(g, z);
            }
            break;
        default: {
            const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(b) -
                                                         static_cast<int64_t>(a)) + 1;
            const int64_t lo = static_cast<int64_t>(a);
            for (ptrdiff_t i = s; i < e; i++) {
                d[i] = static_cast<double>(lo + static_cast<int64_t>(NextBelow(g, range)));
            }
            break;
        }
        }
        if (CheckInterrupt(interp) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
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
    return TCL_OK;
}

Tcl_Obj *RandomGetSeed(Tcl_Interp *interp)
{
    RandomState *rs = static_cast<RandomState *>(Tcl_GetAssocData(interp, kAssocKey, nullptr));
    return rs != nullptr && rs->seeded ? Tcl_NewWideIntObj(rs->seed) : Tcl_NewObj();
}
