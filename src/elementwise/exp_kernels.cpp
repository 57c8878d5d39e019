// exp: e^x by the exponential lane formula in full blocks, expf / exp in the
// tail. The formula reduces s = x - q ln 2 (ln 2 in two parts), takes
// e^s = 1 + s + s^2 u(s), and scales by 2^q in two steps so that 2^q itself
// never overflows. Within about one unit in the last place.
#include <math.h>

#include "elementwise/lane_ops.h"
#include "elementwise/unary_frame.h"
#include "elementwise/unary_kernels.h"
#include "simd/fma.h"

namespace tarnwick::TW_TARGET {
namespace {

template <class T>
struct ExpConstants;

template <>
struct ExpConstants<float> {
    static constexpr float LOG2E = 0x1.715476p+0f;   // 0x3FB8AA3B
    static constexpr float LN2HI = 0x1.62e4p-1f;     // 0x3F317200
    static constexpr float LN2LO = 0x1.7f7d1cp-20f;  // 0x35BFBE8E
    static constexpr float E1 = 0x1.555556p-3f;      // 0x3E2AAAAB
    static constexpr float E2 = 0x1.5554f4p-5f;      // 0x3D2AAA7A
    static constexpr float E3 = 0x1.11114cp-7f;      // 0x3C0888A6
    static constexpr float E4 = 0x1.6d2d92p-10f;     // 0x3AB696C9
    static constexpr float E5 = 0x1.a057b4p-13f;     // 0x39502BDA
    static constexpr float LOW = -104.0f;
    // The smallest input whose exponential exceeds the largest finite float.
    static constexpr float FIRST_OVERFLOW = 0x1.62e43p+6f;  // 88.72283935546875
    // |x| + RULE_SHIFT lies beyond the exponent range wherever a range rule applies.
    static constexpr float RULE_SHIFT = 64.0f;
    static constexpr int BIAS = 127, FRACTION_BITS = 23;

    static float tail(float x) { return ::expf(x); }

    // In the emulation's range (fma_known_range): |s| <= 0.35, so each
    // result is at least half its constant term (E4, E2, 0.5).
    template <class Check>
    [[gnu::always_inline]] static Vec<float> poly(Vec<float> s, Vec<float> s2, Vec<float> s4, Check& k) {
        using V = Vec<float>;
        V a3 = fma_known_range(s, splat<V>(E5), splat<V>(E4), k);
        V a4 = fma_known_range(s, splat<V>(E3), splat<V>(E2), k);
        V u = fma_known_range(s, splat<V>(E1), splat<V>(0.5f), k);
        u = fma_known_range(s2, a4, u, k);
        return fma_known_range(s4, a3, u, k);
    }
};

template <>
struct ExpConstants<double> {
    static constexpr double LOG2E = 0x1.71547652b82fep+0;   // 0x3FF71547652B82FE
    static constexpr double LN2HI = 0x1.62e42fefa3000p-1;   // 0x3FE62E42FEFA3000
    static constexpr double LN2LO = 0x1.3de6af278ece6p-42;  // 0x3D53DE6AF278ECE6
    static constexpr double E1 = 0x1.555555555555cp-3;      // 0x3FC555555555555C
    static constexpr double E2 = 0x1.555555555553ep-5;      // 0x3FA555555555553E
    static constexpr double E3 = 0x1.111111110eb39p-7;      // 0x3F8111111110EB39
    static constexpr double E4 = 0x1.6c16c16c20ba0p-10;     // 0x3F56C16C16C20BA0
    static constexpr double E5 = 0x1.a01a01b3603f5p-13;     // 0x3F2A01A01B3603F5
    static constexpr double E6 = 0x1.a01a01780879ep-16;     // 0x3EFA01A01780879E
    static constexpr double E7 = 0x1.71ddf1629e6cep-19;     // 0x3EC71DDF1629E6CE
    static constexpr double E8 = 0x1.27e52e0fcd573p-22;     // 0x3E927E52E0FCD573
    static constexpr double E9 = 0x1.af68a28cc800ap-26;     // 0x3E5AF68A28CC800A
    static constexpr double E10 = 0x1.1f0e4c4ecd775p-29;    // 0x3E21F0E4C4ECD775
    static constexpr double LOW = -1000.0;
    static constexpr double FIRST_OVERFLOW = 0x1.62e42fefa39f0p+9;  // 709.7827128933841
    static constexpr double RULE_SHIFT = 1024.0;
    static constexpr int BIAS = 1023, FRACTION_BITS = 52;

    static double tail(double x) { return ::exp(x); }

    // Every fma here is in the emulation's range (fma_known_range): |s| <=
    // 0.35 in every lane (ln 2 / 2 and the reduction's roundings; +0 in the
    // lanes the range rules take), so every factor is below 1, and each c is
    // a constant term or a partial sum of at least 0.88 of its constant term
    // (E8, E6, E4, E2 or 0.5, all above 2^-22 >= 2^-850). Each product is
    // at most 0.12 of its nonzero c (s times a coefficient is at most
    // 0.35 / 3 of the coefficient before it), so fma_small_product applies;
    // s and s2 are split once (s2 evenly, so that the factors it meets,
    // used once, take the cheaper cut).
    template <class Check>
    [[gnu::always_inline]] static Vec<double> poly(Vec<double> s, Vec<double> s2, Vec<double> s4, Check& k) {
        using V = Vec<double>;
        V s8 = s4 * s4;
        auto fs = cut_factor(s);
        auto fs2 = even_factor(s2);
        V a1 = fma_small_product(fs, constant_factor<E9>(), constant_addend<E8>(), k);
        a1 = fma_small_product(fs2, constant_factor<E10>(), a1, k);
        V a2 = fma_small_product(fs, constant_factor<E7>(), constant_addend<E6>(), k);
        V a3 = fma_small_product(fs, constant_factor<E5>(), constant_addend<E4>(), k);
        a3 = fma_small_product(fs2, cut_factor(a2), a3, k);
        V a4 = fma_small_product(fs, constant_factor<E3>(), constant_addend<E2>(), k);
        V u = fma_small_product(fs, constant_factor<E1>(), constant_addend<0.5>(), k);
        u = fma_small_product(fs2, cut_factor(a4), u, k);
        u = fma_small_product(cut_factor(s4), even_factor(a3), u, k);
        return fma_small_product(cut_factor(s8), even_factor(a1), u, k);
    }
};

// pow2(j) = 2^j built in the exponent field; unsigned, so no step overflows.
template <class T>
Vec<T> pow2(I32<T> j) {
    using C = ExpConstants<T>;
#if defined(__x86_64__) && !defined(__AVX2__)
    if constexpr (sizeof(T) == 8) {
        // SSE2 has no 32-to-64-bit sign extension: the biased exponent goes
        // into each lane's upper word by 32-bit operations, the same low 12
        // bits of j + BIAS in the exponent field.
        auto e = bitcast<VecOf<std::uint32_t, 8>::type>(j) + std::uint32_t(C::BIAS);
        auto words = __builtin_shufflevector(decltype(e){}, e, 0, 2, 1, 3);
        return bitcast<Vec<T>>(words << (C::FRACTION_BITS - 32));
    }
#endif
    auto e = bitcast<UVec<T>>(widen<T>(j)) + typename BitsOf<T>::Uint(C::BIAS);
    return bitcast<Vec<T>>(e << C::FRACTION_BITS);
}

// r * pow2(h) * pow2(q - h), h = q >> 1, both products rounded. Wherever the
// formula's result is used (LOW <= x < FIRST_OVERFLOW), r lies in [0.5, 2]
// and |h| <= 76 (float) or 722 (double), so r * pow2(h) is a normal number
// and exact; the two steps are then one rounding of r * 2^q, which is what
// AVX-512's vscalef computes (qv = q as T).
template <class T>
Vec<T> scale_by_pow2(Vec<T> r, I32<T> q, Vec<T> qv) {
#if defined(__AVX512F__)
    (void)q;
    if constexpr (sizeof(T) == 4)
        return bitcast<Vec<T>>(_mm512_scalef_ps(bitcast<__m512>(r), bitcast<__m512>(qv)));
    else
        return bitcast<Vec<T>>(_mm512_scalef_pd(bitcast<__m512d>(r), bitcast<__m512d>(qv)));
#else
    (void)qv;
    I32<T> h = q >> 1;
    r = r * pow2<T>(h);
    return r * pow2<T>(q - h);
#endif
}

template <class T>
struct Exp : ExpConstants<T> {
    using C = ExpConstants<T>;
    using V = Vec<T>;

    // Up to the reduced argument s = x - q ln 2; the polynomial and the
    // scaling are stage 2, which the frame overlaps with other vectors.
    // The fmas' decline tests are gathered over both stages (Declines) and
    // taken once at the end, where a declined vector is computed again
    // with each test taken at its fma (Immediate): the same bits.
    template <class Check>
    struct Reduced {
        V x, s, qv;
        I32<T> q;
        IVec<T> in_range;  // the lanes whose result is the formula's
        Check check;
    };
    // The lanes LOW <= x < FIRST_OVERFLOW. (SSE2: GCC would AND two 64-bit
    // comparison masks through general-purpose registers.)
    static IVec<T> formula_range(V x) {
#if defined(__x86_64__) && !defined(__AVX2__)
        if constexpr (sizeof(T) == 8) {
            __m128d v = bitcast<__m128d>(x);
            return bitcast<IVec<T>>(_mm_and_pd(_mm_cmpge_pd(v, _mm_set1_pd(C::LOW)),
                                               _mm_cmplt_pd(v, _mm_set1_pd(C::FIRST_OVERFLOW))));
        }
#endif
        return (x >= C::LOW) & (x < C::FIRST_OVERFLOW);
    }

    template <class Check>
    [[gnu::always_inline]] static Reduced<Check> reduce(V x) {
        Check k{};
        IVec<T> in_range = formula_range(x);
        // The formula runs on xc, x where its result is used and +0 in the
        // lanes the range rules take, so that no conversion of a huge q and
        // no inf - inf raises "invalid" for them.
        V xc = bitcast<V>(bitcast<UVec<T>>(x) & bitcast<UVec<T>>(in_range));
        V h0 = or_bits<T>(splat<V>(T(0.5)), sign_bits<T>(x));
        // These two fmas are in the double emulation's range
        // (fma_known_range): xc is finite with |xc| <= 1000 and c = +-0.5;
        // then q = 0 (a zero factor) or |q LN2LO| >= LN2LO > 2^-960, with
        // |c| = |xc - q LN2HI| < 2^11. For float, |y| >= 0.5 (xc LOG2E has
        // h0's sign), and the second sum is exact in double: q = 0 leaves xc,
        // and otherwise |xc| > 0.34, so xc - q LN2HI is a multiple of 2^-25
        // and q LN2LO one of 2^-43, below 1 together. y = fma(xc, LOG2E, h0)
        // is used only
        // through its trunc, and |xc LOG2E|, |h0| and |y| are below 2^11.
        // A lane whose deferred test declines (y near an integer, so x
        // LOG2E near a half-integer) may take q off by one in the pass that
        // is redone: |s| stays below 0.35 + ln 2 and that pass's result near
        // e^x, about 2^(n + 1/2), far from the overflow and subnormal
        // thresholds, so it raises no flag the redone pass does not.
        Truncated<T> t = trunc_of_fma<T>(xc, splat<V>(C::LOG2E), h0, T(0x1p11), k);
        I32<T> q = t.q;
        V qv = t.qv;
        // q * LN2HI is exact: |q| <= 150 (float) or 1443 (double) where the
        // result is used (q = 0 elsewhere), and LN2HI's significand is a
        // 15-bit (float) or 41-bit (double) integer, so the product fits in
        // 24 (150 * 22713 < 2^24) or 53 bits. q is a whole factor.
        V s = fma_of_exact_product(qv, splat<V>(-C::LN2HI), xc);
        s = fma_exact_sum(whole_factor(qv), constant_factor<-C::LN2LO>(), s, k);
#if defined(__AVX512F__)
        // The range rules by the scaling itself: where they apply, xc = +0
        // makes p + 1 exactly 1, and vscalef by 2^(x + copysign(RULE_SHIFT, x))
        // gives +inf from FIRST_OVERFLOW on (overflowing, as exp does), +0
        // below LOW (underflowing, as exp does) and the quiet x at NaN: the
        // values the other targets select, with no selection after the
        // formula.
        qv = in_range ? qv : fma(h0, splat<V>(T(2) * C::RULE_SHIFT), x);
#endif
        return {x, s, qv, q, in_range, k};
    }

    template <class Check>
    [[gnu::always_inline]] static V finish(Reduced<Check>& a) {
        V s = a.s;
        V s2 = s * s;
        V s4 = s2 * s2;
        V u = C::poly(s, s2, s4, a.check);
        // In the double emulation's range (fma_known_range): |s2|, |u| < 1,
        // and |s| >= 2^-850 unless s2 = RN(s * s) is a zero factor. For
        // float, |s2 u| <= |s| / 4 + 2^-150 (|s| <= 0.35, u < 0.6), so the
        // sum is s itself where s2 = 0, and at least 2^-76 in magnitude
        // elsewhere (|s| >= 2^-75). Also a small product (fma_small_product)
        // wherever s != 0: 2 |RN(s2 u)| <= 1.2 s^2 (1 + 2^-52) < |s|. At
        // s = +-0, s2 = +0 and u > 0 make every step of that form an exact
        // +0 (th = s + +0, its error and the product's +0), and +0 is the
        // fma, +0 u + s.
        V p = fma_small_product(even_factor(s2), cut_factor(u), s, a.check);
        V r = scale_by_pow2<T>(p + T(1), a.q, a.qv);
#if defined(__AVX512F__)
        return r;
#else
        // The range rules depend on x alone: chosen off the formula's
        // critical path, merged once.
        V x = a.x;
        V special = x < C::LOW ? splat<V>(T(0)) : x + x;
        special = x >= C::FIRST_OVERFLOW ? splat<V>(T(__builtin_inf())) : special;
#if defined(__x86_64__) && !defined(__AVX2__)
        // Bitwise: a selection by a 64-bit mask would test it against zero,
        // which SSE2 cannot do in vector registers.
        auto m = bitcast<UVec<T>>(a.in_range);
        return bitcast<V>((bitcast<UVec<T>>(r) & m) | (bitcast<UVec<T>>(special) & ~m));
#else
        return a.in_range ? r : special;
#endif
#endif
    }

    [[gnu::noinline, gnu::cold]] static V lanes_immediate(V x) {
        auto a = reduce<Immediate>(x);
        return finish(a);
    }

    static Reduced<Declines<V>> stage1(V x) { return reduce<Declines<V>>(x); }
    static V stage2(Reduced<Declines<V>> a) {
        V r = finish(a);
        if (__builtin_expect(any_declined(a.check), 0)) return lanes_immediate(a.x);
        return r;
    }

    static V lanes(V x) { return stage2(stage1(x)); }

    // Two vectors' formulas in one branch-free block with one decline test,
    // which the compiler's scheduler interleaves: where the fma is emulated,
    // one formula's chain is far longer than the window of the core.
    [[gnu::always_inline]] static Pair<V> lanes_pair(V x0, V x1) {
        auto a = reduce<Declines<V>>(x0);
        auto b = reduce<Declines<V>>(x1);
        Pair<V> r = {finish(a), finish(b)};
        if (__builtin_expect(any_declined(a.check) | any_declined(b.check), 0))
            r = {lanes_immediate(x0), lanes_immediate(x1)};
        return r;
    }
};

}  // namespace

void exp_fill(const SourceOf<float>& x, float* out, std::size_t n) { unary_frame<Exp<float>>(x, out, n); }
void exp_fill(const SourceOf<double>& x, double* out, std::size_t n) { unary_frame<Exp<double>>(x, out, n); }

}  // namespace tarnwick::TW_TARGET
