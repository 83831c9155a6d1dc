// perf_test.cc --
//
//	The fast paths against the element-by-element definitions: products,
//	elementwise arithmetic, section copies and tensor::expr products on
//	random data of every element type, on awkward extents, on cross-sections
//	that are not contiguous and with operands that are the target itself.
//	Results must be equal bit for bit; the definitions are written out here
//	one element at a time, in the order the operations specify.

#include "fixture.h"
#include "reference.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::mt19937_64 &Rng()
{
    static std::mt19937_64 rng(20261222);
    return rng;
}

// Random elements: integers over their whole width (so products wrap),
// floating values of mixed sign and magnitude with some zeros of either
// sign.
void FillRandom(Tensor *t)
{
    auto &rng = Rng();
    int n = Tensor_NElements(t);
    char *p = static_cast<char *>(t->data);
    int size = Tensor_ElemSize(t->type);
    for (int i = 0; i < n; i++) {
        void *elem = p + static_cast<ptrdiff_t>(i) * size;
        uint64_t bits = rng();
        if (t->type == TENSOR_DOUBLE || t->type == TENSOR_FLOAT) {
            double v;
            switch (bits % 16) {
            case 0: v = 0.0; break;
            case 1: v = -0.0; break;
            default:
                v = std::ldexp(static_cast<double>(static_cast<int64_t>(bits >> 8)) / 9.0e15,
                               static_cast<int>(bits % 7) - 3);
            }
            Tensor_SetElemValue(elem, t->type, v);
        } else {
            memcpy(elem, &bits, static_cast<size_t>(size));
        }
    }
}

bool SameBits(const Tensor *a, const Tensor *b)
{
    if (a->type != b->type || a->order != b->order) {
        return false;
    }
    for (int k = 0; k < a->order; k++) {
        if (a->dims[k] != b->dims[k]) {
            return false;
        }
    }
    size_t n = static_cast<size_t>(Tensor_NElements(a)) * Tensor_ElemSize(a->type);
    return n == 0 || memcmp(a->data, b->data, n) == 0;
}

// One term of the pair product by the rules of the element type.
double Term(int type, const void *x, const void *y)
{
    switch (type) {
    case TENSOR_FLOAT:
        return static_cast<float>(*static_cast<const float *>(x) *
                                  *static_cast<const float *>(y));
    case TENSOR_INT:
        return static_cast<int32_t>(*static_cast<const uint32_t *>(x) *
                                    *static_cast<const uint32_t *>(y));
    case TENSOR_UNSIGNED:
        return static_cast<uint32_t>(*static_cast<const uint32_t *>(x) *
                                     *static_cast<const uint32_t *>(y));
    default:
        return Tensor_GetElemValue(x, type) * Tensor_GetElemValue(y, type);
    }
}

// The pair product of same-typed operands, one result element at a time.
void RefMultiply(const Tensor *a, int p, const Tensor *b, int q, Tensor *r)
{
    r->type = a->type;
    r->order = a->order + b->order - 2;
    int k = 0;
    for (int i = 0; i < a->order; i++) {
        if (i != p) r->dims[k++] = a->dims[i];
    }
    for (int i = 0; i < b->order; i++) {
        if (i != q) r->dims[k++] = b->dims[i];
    }
    ASSERT_EQ(Tensor_AllocData(nullptr, r), TCL_OK);
    if (r->data == nullptr) {
        return;
    }
    int lo[TENSOR_MAX_ORDER] = {}, hi[TENSOR_MAX_ORDER], idx[TENSOR_MAX_ORDER] = {};
    for (int i = 0; i < r->order; i++) {
        hi[i] = r->dims[i] - 1;
    }
    do {
        int ia[TENSOR_MAX_ORDER], ib[TENSOR_MAX_ORDER];
        int c = 0;
        for (int i = 0; i < a->order; i++) {
            ia[i] = i == p ? 0 : idx[c++];
        }
        for (int i = 0; i < b->order; i++) {
            ib[i] = i == q ? 0 : idx[c++];
        }
        double acc = 0.0;
        for (int t = 0; t < a->dims[p]; t++) {
            ia[p] = t;
            ib[q] = t;
            acc += Term(a->type, Tensor_GetElemPtr(a, ia), Tensor_GetElemPtr(b, ib));
        }
        Tensor_SetElemValue(Tensor_GetElemPtr(r, idx), r->type, acc);
    } while (r->order > 0 && Tensor_NextIndex(r->order, lo, hi, idx));
}

double Combine(int op, double d, double s)
{
    switch (op) {
    case 'c': return s;
    case '+': return d + s;
    case '-': return d - s;
    case '*': return d * s;
    default: return d / s;
    }
}

// d op s over two boxes, pair by pair in row-major order, each element
// written before the next pair is read.
void RefOpTensor(Tensor *dst, const int dlo[], const int dhi[], int op, const Tensor *src,
                 const int slo[], const int shi[])
{
    int di[TENSOR_MAX_ORDER], si[TENSOR_MAX_ORDER];
    memcpy(di, dlo, sizeof(int) * static_cast<size_t>(dst->order));
    memcpy(si, slo, sizeof(int) * static_cast<size_t>(src->order));
    for (;;) {
        double s = Tensor_GetElemValue(Tensor_GetElemPtr(src, si), src->type);
        void *d = Tensor_GetElemPtr(dst, di);
        if (op == 'c') {
            Tensor_SetElemValue(d, dst->type, s);
        } else if (!(op == '/' && s == 0.0)) {
            Tensor_SetElemValue(d, dst->type,
                                Combine(op, Tensor_GetElemValue(d, dst->type), s));
        }
        if (!Tensor_NextIndex(src->order, slo, shi, si) ||
            !Tensor_NextIndex(dst->order, dlo, dhi, di)) {
            return;
        }
    }
}

void RefCopy(Tensor *dst, const int dlo[], const int dhi[], const Tensor *src,
             const int slo[], const int shi[])
{
    int di[TENSOR_MAX_ORDER], si[TENSOR_MAX_ORDER];
    memcpy(di, dlo, sizeof(int) * static_cast<size_t>(dst->order));
    memcpy(si, slo, sizeof(int) * static_cast<size_t>(src->order));
    do {
        Tensor_SetElemValue(Tensor_GetElemPtr(dst, di), dst->type,
                            Tensor_GetElemValue(Tensor_GetElemPtr(src, si), src->type));
    } while (Tensor_NextIndex(src->order, slo, shi, si) &&
             Tensor_NextIndex(dst->order, dlo, dhi, di));
}

const int kExtents[] = {1, 3, 7, 17, 63, 65};

template <typename P> class PerfTyped : public TclTest {};
TYPED_TEST_SUITE(PerfTyped, AllElemTypes);

// Matrix products over every pair of awkward extents and inner lengths.
TYPED_TEST(PerfTyped, MultiplyMatricesMatchesDefinition)
{
    const int type = TypeParam::code;
    for (int m : kExtents) {
        for (int k : {1, 3, 17, 65}) {
            for (int n : kExtents) {
                Owned a(type, {m, k}), b(type, {k, n});
                FillRandom(&a.t);
                FillRandom(&b.t);
                Tensor *ops[2] = {&a.t, &b.t};
                int pair[2] = {1, 0};
                Tensor got{}, want{};
                ASSERT_EQ(TensorMultiply(nullptr, ops, pair, &got), TCL_OK);
                RefMultiply(&a.t, 1, &b.t, 0, &want);
                EXPECT_TRUE(SameBits(&got, &want)) << m << "x" << k << "x" << n;
                Tensor_FreeData(&got);
                Tensor_FreeData(&want);
            }
        }
    }
}

// Summation indices in every position, operands of order 1 to 3, and an
// operand that is the other one.
TYPED_TEST(PerfTyped, MultiplyAnyIndexPairMatchesDefinition)
{
    const int type = TypeParam::code;
    struct Case { std::vector<int> a; int p; std::vector<int> b; int q; };
    const Case cases[] = {
        {{7, 3, 5}, 1, {4, 3, 9}, 1}, {{3, 17}, 0, {3, 65}, 0}, {{17, 7}, 1, {9, 7}, 1},
        {{65}, 0, {65}, 0},           {{2, 3, 63}, 2, {63, 1, 8}, 0}, {{1, 9}, 1, {9, 1}, 0},
        // Sums of more than one block of steps, with partial row groups and
        // panels, in both layouts of A.
        {{67, 300}, 1, {300, 70}, 0}, {{513, 49}, 0, {513, 65}, 0},
    };
    for (const Case &c : cases) {
        Owned a(type, c.a), b(type, c.b);
        FillRandom(&a.t);
        FillRandom(&b.t);
        Tensor *ops[2] = {&a.t, &b.t};
        int pair[2] = {c.p, c.q};
        Tensor got{}, want{};
        ASSERT_EQ(TensorMultiply(nullptr, ops, pair, &got), TCL_OK);
        RefMultiply(&a.t, c.p, &b.t, c.q, &want);
        EXPECT_TRUE(SameBits(&got, &want)) << "pair " << c.p << " " << c.q;
        Tensor_FreeData(&got);
        Tensor_FreeData(&want);
    }
    Owned s(type, {17, 17});
    FillRandom(&s.t);
    Tensor *self[2] = {&s.t, &s.t};
    int pair[2] = {1, 0};
    Tensor got{}, want{};
    ASSERT_EQ(TensorMultiply(nullptr, self, pair, &got), TCL_OK);
    RefMultiply(&s.t, 1, &s.t, 0, &want);
    EXPECT_TRUE(SameBits(&got, &want));
    Tensor_FreeData(&got);
    Tensor_FreeData(&want);
}

// Elementwise operations with every source type, on whole tensors and on
// cross-sections with fixed and partial ranges.
TYPED_TEST(PerfTyped, OpTensorAndScalarMatchDefinition)
{
    const int type = TypeParam::code;
    struct Box { int lo[3]; int hi[3]; };
    // Destination boxes of a 7 x 17 x 65 tensor and equally shaped source
    // boxes of a 17 x 65 x 3 one.
    const Box dBoxes[] = {{{0, 0, 0}, {6, 16, 64}}, {{1, 2, 3}, {5, 14, 63}},
                          {{3, 0, 1}, {3, 16, 64}}, {{2, 5, 7}, {2, 5, 7}}};
    const Box sBoxes[] = {{{0, 0, 0}, {6, 16, 64}}, {{2, 3, 0}, {6, 15, 60}},
                          {{0, 1, 1}, {16, 64, 1}}, {{9, 9, 2}, {9, 9, 2}}};
    for (int srcType = 0; srcType < 6; srcType++) {
        for (int op : {'c', '+', '-', '*', '/'}) {
            for (int b = 0; b < 4; b++) {
                Owned d1(type, {7, 17, 65}), d2(type, {7, 17, 65});
                Owned src(srcType, b == 0 ? std::vector<int>{7, 17, 65}
                                          : std::vector<int>{17, 65, 3});
                FillRandom(&d1.t);
                FillRandom(&src.t);
                memcpy(d2.t.data, d1.t.data, d1.Bytes());
                ASSERT_EQ(TensorOpTensor(nullptr, &d1.t, dBoxes[b].lo, dBoxes[b].hi, op,
                                         &src.t, sBoxes[b].lo, sBoxes[b].hi),
                          TCL_OK);
                RefOpTensor(&d2.t, dBoxes[b].lo, dBoxes[b].hi, op, &src.t, sBoxes[b].lo,
                            sBoxes[b].hi);
                EXPECT_TRUE(SameBits(&d1.t, &d2.t))
                    << "op " << static_cast<char>(op) << " source type " << srcType
                    << " box " << b;
            }
        }
    }
    for (int op : {'c', '+', '-', '*', '/'}) {
        for (double v : {2.5, -3.0, 1e10, 0.1}) {
            for (int b = 0; b < 4; b++) {
                Owned d1(type, {7, 17, 65}), d2(type, {7, 17, 65});
                FillRandom(&d1.t);
                memcpy(d2.t.data, d1.t.data, d1.Bytes());
                TensorOpScalar(nullptr, &d1.t, dBoxes[b].lo, dBoxes[b].hi, op, v);
                // The scalar case is the tensor case with a constant source.
                Owned s(TENSOR_DOUBLE, {7, 17, 65});
                for (int i = 0; i < 7 * 17 * 65; i++) {
                    static_cast<double *>(s.t.data)[i] = v;
                }
                RefOpTensor(&d2.t, dBoxes[b].lo, dBoxes[b].hi, op, &s.t, dBoxes[b].lo,
                            dBoxes[b].hi);
                EXPECT_TRUE(SameBits(&d1.t, &d2.t)) << "scalar op " << static_cast<char>(op);
            }
        }
    }
}

// A source that broadcasts gives every destination element what the loop
// over the destination's lines with the source gives it.
TYPED_TEST(PerfTyped, BroadcastSourcesMatchTheLoopOverLines)
{
    const int type = TypeParam::code;
    const int dLo[3] = {0, 0, 0}, dHi[3] = {6, 16, 64};
    for (int srcType = 0; srcType < 6; srcType++) {
        for (int op : {'c', '+', '-', '*', '/'}) {
            Owned d1(type, {7, 17, 65}), d2(type, {7, 17, 65});
            Owned row(srcType, {65}), col(srcType, {17, 1});
            FillRandom(&d1.t);
            FillRandom(&row.t);
            FillRandom(&col.t);
            memcpy(d2.t.data, d1.t.data, d1.Bytes());
            const int rLo[1] = {0}, rHi[1] = {64};
            ASSERT_EQ(TensorOpTensor(nullptr, &d1.t, dLo, dHi, op, &row.t, rLo, rHi), TCL_OK);
            const int cLo[2] = {0, 0}, cHi[2] = {16, 0};
            ASSERT_EQ(TensorOpTensor(nullptr, &d1.t, dLo, dHi, op, &col.t, cLo, cHi), TCL_OK);
            for (int i = 0; i < 7; i++) {
                for (int j = 0; j < 17; j++) {
                    const int lo[3] = {i, j, 0}, hi[3] = {i, j, 64};
                    RefOpTensor(&d2.t, lo, hi, op, &row.t, rLo, rHi);
                }
            }
            for (int i = 0; i < 7; i++) {
                for (int k = 0; k < 65; k++) {
                    const int lo[3] = {i, 0, k}, hi[3] = {i, 16, k};
                    RefOpTensor(&d2.t, lo, hi, op, &col.t, cLo, cHi);
                }
            }
            EXPECT_TRUE(SameBits(&d1.t, &d2.t))
                << "op " << static_cast<char>(op) << " source type " << srcType;
        }
    }
    // A row of the destination itself, read as the walk reaches it.
    Owned t1(type, {17, 65}), t2(type, {17, 65});
    FillRandom(&t1.t);
    memcpy(t2.t.data, t1.t.data, t1.Bytes());
    const int lo[2] = {0, 0}, hi[2] = {16, 64}, sLo[2] = {3, 0}, sHi[2] = {3, 64};
    ASSERT_EQ(TensorOpTensor(nullptr, &t1.t, lo, hi, '-', &t1.t, sLo, sHi), TCL_OK);
    for (int i = 0; i < 17; i++) {
        const int rowLo[2] = {i, 0}, rowHi[2] = {i, 64};
        RefOpTensor(&t2.t, rowLo, rowHi, '-', &t2.t, sLo, sHi);
    }
    EXPECT_TRUE(SameBits(&t1.t, &t2.t));
}

// A tensor combined with an overlapping section of itself sees the
// elements already written, as the pair-by-pair definition says.
TYPED_TEST(PerfTyped, OverlappingSelfOperandsKeepElementOrder)
{
    const int type = TypeParam::code;
    const int dlo[2] = {1, 1}, dhi[2] = {16, 63};
    const int slo[2] = {0, 0}, shi[2] = {15, 62};
    for (int op : {'c', '+', '*'}) {
        Owned t1(type, {17, 65}), t2(type, {17, 65});
        FillRandom(&t1.t);
        memcpy(t2.t.data, t1.t.data, t1.Bytes());
        ASSERT_EQ(TensorOpTensor(nullptr, &t1.t, dlo, dhi, op, &t1.t, slo, shi), TCL_OK);
        RefOpTensor(&t2.t, dlo, dhi, op, &t2.t, slo, shi);
        EXPECT_TRUE(SameBits(&t1.t, &t2.t)) << static_cast<char>(op);
    }
    Owned c1(type, {17, 65}), c2(type, {17, 65});
    FillRandom(&c1.t);
    memcpy(c2.t.data, c1.t.data, c1.Bytes());
    ASSERT_EQ(TensorCopySection(nullptr, &c1.t, dlo, dhi, &c1.t, slo, shi), TCL_OK);
    RefCopy(&c2.t, dlo, dhi, &c2.t, slo, shi);
    EXPECT_TRUE(SameBits(&c1.t, &c2.t));
}

// Section copies between every pair of types, rows into columns.
TYPED_TEST(PerfTyped, CopySectionMatchesDefinition)
{
    const int type = TypeParam::code;
    for (int srcType = 0; srcType < 6; srcType++) {
        Owned src(srcType, {63, 17});
        FillRandom(&src.t);
        const int slo[2][2] = {{0, 0}, {5, 3}}, shi[2][2] = {{62, 16}, {5, 16}};
        const int dlo[2][2] = {{0, 0}, {2, 4}}, dhi[2][2] = {{62, 16}, {15, 4}};
        for (int b = 0; b < 2; b++) {
            Owned d1(type, {63, 17}), d2(type, {63, 17});
            FillRandom(&d1.t);
            memcpy(d2.t.data, d1.t.data, d1.Bytes());
            ASSERT_EQ(TensorCopySection(nullptr, &d1.t, dlo[b], dhi[b], &src.t, slo[b], shi[b]),
                      TCL_OK);
            RefCopy(&d2.t, dlo[b], dhi[b], &src.t, slo[b], shi[b]);
            EXPECT_TRUE(SameBits(&d1.t, &d2.t)) << "source type " << srcType << " box " << b;
        }
    }
}

class PerfExpr : public TclTest {
protected:
    // A registered double tensor of the given shape with random elements.
    Tensor *Make(const std::string &name, const std::vector<int> &dims)
    {
        std::string size;
        for (int d : dims) {
            size += std::to_string(d) + " ";
        }
        Ok("tensor::create " + name + " -size {" + size + "}");
        Tensor *t = Tensor_Lookup(interp, name.c_str());
        FillRandom(t);
        return t;
    }
    static double At(const Tensor *t, std::vector<int> idx)
    {
        return static_cast<const double *>(Tensor_GetElemPtr(t, idx.data()))[0];
    }
};

// Matrix products in every layout of the operands, against sums built in
// order of the summed index, from +0.0.
TEST_F(PerfExpr, ProductsMatchDefinition)
{
    for (int m : kExtents) {
        for (int k : {1, 7, 65}) {
            for (int n : {1, 3, 17, 65}) {
                Tensor *a = Make("A", {m, k});
                Tensor *at = Make("At", {k, m});
                Tensor *b = Make("B", {k, n});
                Tensor *bt = Make("Bt", {n, k});
                Tensor *p = Make("P", {m, n});
                const char *stmts[] = {"P(i,l) = A(i,j)*B(j,l)", "P(i,l) = At(j,i)*B(j,l)",
                                       "P(i,l) = A(i,j)*Bt(l,j)", "P(i,l) = At(j,i)*Bt(l,j)"};
                for (int s = 0; s < 4; s++) {
                    Ok(std::string("tensor::expr {") + stmts[s] + "}");
                    const bool aT = s & 1, bT = s & 2;
                    EXPECT_TRUE(SameDoubles(p->data, ReferenceProduct((aT ? at : a)->data, aT,
                                                                      (bT ? bt : b)->data, bT,
                                                                      m, n, k)))
                        << stmts[s] << " " << m << "x" << k << "x" << n;
                }
                Ok("rename A {}; rename At {}; rename B {}; rename Bt {}; rename P {}");
            }
        }
    }
}

// Long sums, whose partial sums wait in the result between blocks.
TEST_F(PerfExpr, LongSumsMatchDefinition)
{
    Tensor *a = Make("A", {67, 300});
    Tensor *b = Make("B", {300, 70});
    Tensor *p = Make("P", {67, 70});
    Ok("tensor::expr {P(i,l) = A(i,j)*B(j,l)}");
    EXPECT_TRUE(SameDoubles(p->data, ReferenceProduct(a->data, false, b->data, false, 67, 70, 300)));
}

TEST_F(PerfExpr, ContractionsMatchDefinition)
{
    // Two summed names, in the order they appear in the first factor.
    Tensor *a = Make("A", {3, 7, 17});
    Tensor *b = Make("B", {7, 17, 5});
    Tensor *r = Make("R", {3, 5});
    // Either way the sum runs over A's last two indices in row-major order:
    // a 3 x 119 by 119 x 5 product (a product of two doubles is the same
    // either way round).
    const std::vector<double> want = ReferenceProduct(a->data, false, b->data, false, 3, 5, 119);
    Ok("tensor::expr {R(i,l) = A(i,j,k)*B(j,k,l)}");
    EXPECT_TRUE(SameDoubles(r->data, want));
    // The summed names in the first factor's order, k outer, and the
    // result's names l, i stored by name into R(i,l).
    Ok("tensor::expr {R(i,l) = B(k,j,l)*A(i,k,j)}");
    EXPECT_TRUE(SameDoubles(r->data, want));

    // Matrix times vector over awkward row counts and lengths, with the
    // vector taken from a strided section, and the outer product.
    for (int m : {1, 3, 17, 63, 65}) {
        for (int k : {1, 3, 7, 65}) {
            Tensor *mm = Make("M", {m, k});
            Tensor *x = Make("x", {2 * k});
            Tensor *v = Make("v", {m});
            Ok("tensor::expr {v(i) = M(i,j)*x(j=0:end:2)}");
            bool same = true;
            for (int i = 0; i < m; i++) {
                double acc = 0.0;
                for (int j = 0; j < k; j++) {
                    acc += At(mm, {i, j}) * At(x, {2 * j});
                }
                double got = At(v, {i});
                same = same && memcmp(&acc, &got, sizeof acc) == 0;
            }
            EXPECT_TRUE(same) << m << "x" << k;
            Tensor *o = Make("O", {m, 2 * k});
            Ok("tensor::expr {O(i,j) = v(i)*x(j)}");
            same = true;
            for (int i = 0; i < m; i++) {
                for (int j = 0; j < 2 * k; j++) {
                    double want = 0.0 + At(v, {i}) * At(x, {j});
                    double got = At(o, {i, j});
                    same = same && memcmp(&want, &got, sizeof want) == 0;
                }
            }
            EXPECT_TRUE(same) << "outer " << m << "x" << k;
            Ok("rename M {}; rename x {}; rename v {}; rename O {}");
        }
    }
}

// The target read by its own statement: the value is whole before the
// store begins.
TEST_F(PerfExpr, TargetAsOperand)
{
    Tensor *a = Make("A", {17, 17});
    std::vector<double> before(static_cast<const double *>(a->data),
                               static_cast<const double *>(a->data) + 17 * 17);
    Ok("tensor::expr {A(i,k) = A(i,j)*A(j,k)}");
    EXPECT_TRUE(SameDoubles(a->data, ReferenceProduct(before.data(), false, before.data(), false,
                                                      17, 17, 17)));
    Tensor *m = Make("M", {65, 63});
    Tensor *n = Make("N", {63, 65});
    Tensor *p = Make("P", {65, 63});
    Ok("tensor::expr {P(i,j) = M(i,j) + N(j,i)}");
    bool same = true;
    for (int i = 0; i < 65; i++) {
        for (int j = 0; j < 63; j++) {
            double want = At(m, {i, j}) + At(n, {j, i});
            double got = At(p, {i, j});
            same = same && memcmp(&want, &got, sizeof want) == 0;
        }
    }
    EXPECT_TRUE(same);
}

// A double object holding NaN is refused as Tcl_GetDoubleFromObj refuses
// it, also where list reading takes a double's internal form directly.
// A NaN object reads as a NaN into the floating types; the integer types
// refuse it, leaving no storage.
TEST_F(PerfExpr, ListReadTakesNaNObjects)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(1.5));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(std::nan("")));
    Tensor t{};
    t.type = TENSOR_DOUBLE;
    ASSERT_EQ(TensorGet(interp, list, &t), TCL_OK);
    EXPECT_EQ(static_cast<double *>(t.data)[0], 1.5);
    EXPECT_TRUE(std::isnan(static_cast<double *>(t.data)[1]));
    Tensor_FreeData(&t);
    Tcl_Obj *ints = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(ints);
    Tcl_ListObjAppendElement(nullptr, ints, Tcl_NewIntObj(2));
    Tcl_ListObjAppendElement(nullptr, ints, Tcl_NewDoubleObj(std::nan("")));
    Tensor i{};
    i.type = TENSOR_INT;
    EXPECT_EQ(TensorGet(interp, ints, &i), TCL_ERROR);
    EXPECT_EQ(Result(), "expected integer but got \"NaN\"");
    EXPECT_EQ(i.data, nullptr);
    Tcl_DecrRefCount(ints);
    Tcl_DecrRefCount(list);
}

} // namespace
