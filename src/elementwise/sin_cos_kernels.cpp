// sin and cos by their lane formulas in full blocks, sinf / sin and cosf / cos
// in the tail. Both reduce |x| by a multiple of pi (sine) or an odd multiple
// of pi/2 (cosine), subtracted in four parts, fix the sign from the parity of
// the multiple, and evaluate one odd polynomial. Within a few units in the
// last place while the reduction is exact.
//
// Large arguments: where the multiple no longer fits the exact reduction (or
// a signed 32-bit integer), finite lanes take the math library's value, the
// function the tail uses. Such lanes are found by one comparison per block,
// and the library is called only for blocks that hold one.
#include <math.h>

#include "elementwise/lane_ops.h"
#include "elementwise/unary_frame.h"
#include "elementwise/unary_kernels.h"
#include "simd/fma.h"

namespace tarnwick::TW_TARGET {
namespace {

template <class T>
struct SinCosConstants;

template <>
struct SinCosConstants<float> {
    static constexpr float INVPI = 0x1.45f306p-2f;  // 0x3EA2F983
    static constexpr float PA = 0x1.92p+1f;         // 0x40490000
    static constexpr float PB = 0x1.fbp-11f;        // 0x3A7D8000
    static constexpr float PC = 0x1.51p-21f;        // 0x35288000
    static constexpr float PD = 0x1.0b4612p-33f;    // 0x2F05A309
    static constexpr float HA = 0x1.92p+0f;         // 0x3FC90000
    static constexpr float HB = 0x1.fbp-12f;        // 0x39FD8000
    static constexpr float HC = 0x1.51p-22f;        // 0x34A88000
    static constexpr float HD = 0x1.0b4612p-34f;    // 0x2E85A309
    static constexpr float S1 = -0x1.55554cp-3f;    // 0xBE2AAAA6
    static constexpr float S2 = 0x1.110eeep-7f;     // 0x3C088777
    static constexpr float S3 = -0x1.9f75d6p-13f;   // 0xB94FBAEB
    static constexpr float S4 = 0x1.5e150ep-19f;    // 0x362F0A87

    static float sin_tail(float x) { return ::sinf(x); }
    static float cos_tail(float x) { return ::cosf(x); }

    // In the emulation's range (fma_known_range): 0 <= z < 2.6 (see the
    // double poly), so each result is at least half its constant term (S3,
    // S1).
    [[gnu::always_inline]] static Vec<float> poly(Vec<float> z) {
        using V = Vec<float>;
        V z2 = z * z;
        V b1 = fma_known_range(z, splat<V>(S4), splat<V>(S3));
        V u = fma_known_range(z, splat<V>(S2), splat<V>(S1));
        return fma_known_range(z2, b1, u);
    }

    // Below 2^23 the quotient and its products with PA to PD are exact.
    // The limits are the largest values below the thresholds.
    static constexpr float SIN_LARGE = 0x1p23f, COS_LARGE = 0x1p23f;
    static constexpr float SIN_LIMIT = 0x1.fffffep22f, COS_LIMIT = 0x1.fffffep22f;
    // Multiples below this have at most 15 bits, the first three parts of pi
    // (and pi / 2) at most 9: their products are exact floats.
    static constexpr float EXACT_MULTIPLE = 0x1p15f;
};

template <>
struct SinCosConstants<double> {
    static constexpr double INVPI = 0x1.45f306dc9c883p-2;  // 0x3FD45F306DC9C883
    static constexpr double PA = 0x1.921fb50000000p+1;     // 0x400921FB50000000
    static constexpr double PB = 0x1.110b460000000p-25;    // 0x3E6110B460000000
    static constexpr double PC = 0x1.1a62630000000p-53;    // 0x3CA1A62630000000
    static constexpr double PD = 0x1.8a2e03707344ap-80;    // 0x3AF8A2E03707344A
    static constexpr double HA = 0x1.921fb50000000p+0;     // 0x3FF921FB50000000
    static constexpr double HB = 0x1.110b460000000p-26;    // 0x3E5110B460000000
    static constexpr double HC = 0x1.1a62630000000p-54;    // 0x3C91A62630000000
    static constexpr double HD = 0x1.8a2e03707344ap-81;    // 0x3AE8A2E03707344A
    static constexpr double S1 = -0x1.5555555555555p-3;    // 0xBFC5555555555555
    static constexpr double S2 = 0x1.111111111110fp-7;     // 0x3F8111111111110F
    static constexpr double S3 = -0x1.a01a01a019fc7p-13;   // 0xBF2A01A01A019FC7
    static constexpr double S4 = 0x1.71de3a5568a50p-19;    // 0x3EC71DE3A5568A50
    static constexpr double S5 = -0x1.ae64567cb5786p-26;   // 0xBE5AE64567CB5786
    static constexpr double S6 = 0x1.6124601c23966p-33;    // 0x3DE6124601C23966
    static constexpr double S7 = -0x1.ae7ea531357bfp-41;   // 0xBD6AE7EA531357BF
    static constexpr double S8 = 0x1.94fa618796592p-49;    // 0x3CE94FA618796592
    static constexpr double S9 = -0x1.2622b22d526bep-57;   // 0xBC62622B22D526BE

    static double sin_tail(double x) { return ::sin(x); }
    static double cos_tail(double x) { return ::cos(x); }

    // In the emulation's range (fma_known_range): every lane's reduced
    // argument d is finite with |d| < 1.6 (see sine_poly), so 0 <= z < 2.6,
    // every factor is below 2^11, and each c is a constant or a partial sum
    // of at least half its constant term (S7, S5, S3 or S1, all above 2^-42).
    // Each product is at most 0.14 of its nonzero c (z S2 <= 0.14 |S1|, the
    // others far less), so fma_small_product applies; z and z2 are split
    // once (z2 evenly, so that the factors it meets take the cheaper cut).
    [[gnu::always_inline]] static Vec<double> poly(Vec<double> z) {
        using V = Vec<double>;
        V z2 = z * z;
        V z4 = z2 * z2;
        V z8 = z4 * z4;
        auto fz = cut_factor(z);
        auto fz2 = even_factor(z2);
        V b1 = fma_small_product(fz, constant_factor<S8>(), constant_addend<S7>());
        V b2 = fma_small_product(fz, constant_factor<S6>(), constant_addend<S5>());
        b2 = fma_small_product(fz2, cut_factor(b1), b2);
        V b3 = fma_small_product(fz, constant_factor<S4>(), constant_addend<S3>());
        V u = fma_small_product(fz, constant_factor<S2>(), constant_addend<S1>());
        u = fma_small_product(fz2, cut_factor(b3), u);
        u = fma_small_product(cut_factor(z4), even_factor(b2), u);
        return fma_small_product(cut_factor(z8), constant_factor<S9>(), u);
    }

    // The sine's q = trunc(y) must fit a signed 32-bit integer; so must the
    // cosine's 2k + 1, k = trunc(p). y = fma(a, INVPI, 0.5) and p = a * INVPI
    // never decrease as a grows, so y >= 2^31 and p >= 2^30 exactly when a
    // reaches these, the smallest a for which they hold.
    static constexpr double SIN_LARGE = 0x1.921fb542b0b1dp+32;  // 0x41F921FB542B0B1D
    static constexpr double COS_LARGE = 0x1.921fb54442d18p+31;  // 0x41E921FB54442D18
    static constexpr double SIN_LIMIT = 0x1.921fb542b0b1cp+32;  // the doubles just below
    static constexpr double COS_LIMIT = 0x1.921fb54442d17p+31;
    // Multiples below this have at most 26 bits, the first three parts of pi
    // (and pi / 2) at most 25: their products are exact doubles, and the
    // multiple is its own high half.
    static constexpr double EXACT_MULTIPLE = 0x1p26;
};

// The sine polynomial of a reduced argument d: d + d^3 U(d^2). d is finite
// with |d| < 1.6 in every lane (the reductions below run on a finite, clamped
// argument), so the fma is in the double emulation's range
// (fma_known_range): |d| >= 2^-850, or z * d = RN(RN(d^2) d) is a zero factor.
// For float too: z * d = 0 leaves d, and otherwise |d| >= 2^-75 and the sum
// is at least |d| / 2 (z < 2.6, |poly(z)| < 0.17).
// Always inlined, and so are the polynomials: GCC keeps them out of line on
// the baseline, and around the call the loop spills every live vector (no
// vector register survives a call).
template <class T>
[[gnu::always_inline]] inline Vec<T> sine_poly(Vec<T> d) {
    Vec<T> z = d * d;
    return fma_known_range(z * d, SinCosConstants<T>::poly(z), d);
}

// Finite lanes at or beyond the large-argument threshold.
template <class T>
auto large_lanes(Vec<T> a, T threshold) {
    return (a >= threshold) & (a < T(__builtin_inf()));
}

// Out of line, so that the rare call does not make the hot loop keep x and
// its constants in memory.
template <class T, class Mask>
[[gnu::noinline, gnu::cold]] Vec<T> library_values(Vec<T> r, Vec<T> x, Mask large, T (*fn)(T)) {
    for (std::size_t i = 0; i < kLanes<T>; ++i)
        if (large[i]) r[i] = fn(x[i]);
    return r;
}

template <class T, class Mask>
Vec<T> with_library_values(Vec<T> r, Vec<T> x, Mask large, T (*fn)(T)) {
    return __builtin_expect(any(large), 0) ? library_values<T>(r, x, large, fn) : r;
}

// The caller's four fmas t = fma(qv, -A, ar), fma(qv, -B, t), fma(qv, -C, t),
// fma(qv, -D, t), where the fma is emulated and every lane's multiple lies
// below EXACT_MULTIPLE; false (t untouched) elsewhere. Such a qv is an
// integer of at most 26 bits (float: 15), A, B, C have at most 25 (float: 9)
// significant bits, and a product of an m-bit and an n-bit integer has at
// most m + n bits: qv A, qv B, qv C are exact (51 and 24 bits at most, far
// from underflow), so each of those fmas is RN(RN(qv * -A) + t), a multiply
// and an add. qv is its own high half in the fourth (whole_factor), whose
// lanes are in range as the caller shows for its own.
template <class T, T A, T B, T C, T D>
bool reduce_small_multiples(Vec<T> qv, Vec<T> ar, Vec<T>& t) {
    if (!kEmulatedFma || any(qv >= SinCosConstants<T>::EXACT_MULTIPLE)) return false;
    t = fma_of_exact_product(qv, constant_factor<-A>().v, ar);
    t = fma_of_exact_product(qv, constant_factor<-B>().v, t);
    t = fma_of_exact_product(qv, constant_factor<-C>().v, t);
    t = fma_known_range(whole_factor(qv), constant_factor<-D>(), t);
    return true;
}

template <class T>
struct Sin {
    using C = SinCosConstants<T>;
    using V = Vec<T>;

    static T tail(T x) { return C::sin_tail(x); }

    static V lanes(V x) {
        V a = abs<T>(x);
        // Large lanes and infinities take other values: the formula reduces
        // |x| clamped below the large-argument threshold (|x| itself wherever
        // its result is used), so that no conversion and no polynomial of a
        // huge |x| raises "invalid".
        V ar = min_lanes(a, splat<V>(C::SIN_LIMIT));
        // The reduction's fmas are in the double emulation's range
        // (fma_known_range): 0 <= ar <= SIN_LIMIT < 2^33 (NaN and infinities
        // clamp to the limit) and c = 0.5; then 0 <= q < 2^31, so q = 0 (a
        // zero factor) or |q PX| >= PD > 2^-80, and |t| < 2^33.
        // For float, y >= 0.5, and the first three sums are exact in double:
        // q = 0 leaves ar; otherwise ar > 1.5 is a multiple of 2^-23, and so
        // are the first two sums and their roundings, the third a multiple of
        // 2^-29 (q PA, q PB, q PC are multiples of 2^-6, 2^-19, 2^-29), each
        // below 2^24 (|ar - q PA| < 2^12): at most 53 bits. The fourth is
        // then ar, or a multiple of 2^-56 (q PD is one).
        // y is used only through its trunc, and ar INVPI and y are below
        // 2^31 (SIN_LARGE); qv is split once.
        Truncated<T> tq = trunc_of_fma<T>(ar, splat<V>(C::INVPI), splat<V>(T(0.5)), T(0x1p31));
        I32<T> q = tq.q;
        V qv = tq.qv;
        V t;
        if (!reduce_small_multiples<T, C::PA, C::PB, C::PC, C::PD>(qv, ar, t)) {
            auto fq = cut_factor(qv);
            t = fma_exact_sum(fq, constant_factor<-C::PA>(), ar);
            t = fma_exact_sum(fq, constant_factor<-C::PB>(), t);
            t = fma_exact_sum(fq, constant_factor<-C::PC>(), t);
            t = fma_known_range(fq, constant_factor<-C::PD>(), t);
        }
        // One sign inversion for negative x, one more for odd q.
        auto odd = bitcast<UVec<T>>(widen<T>(q)) << (8 * sizeof(T) - 1);
        V d = xor_bits<T>(t, sign_bits<T>(x) ^ odd);
        V r = sine_poly<T>(d);
        // Zeros keep their sign; infinities and NaN give NaN (x - x: the
        // default NaN for infinities, the quiet x for NaN).
#if defined(__AVX512F__)
        constexpr FixupTable rules = {Fixup::quiet_source, Fixup::quiet_source, Fixup::source, Fixup::keep,
                                      Fixup::default_nan, Fixup::default_nan, Fixup::keep, Fixup::keep, true};
        r = fixup<rules, T>(r, x);
#else
        V special = x == T(0) ? x : x - x;
        r = (x != T(0)) & (a < T(__builtin_inf())) ? r : special;
#endif
        return with_library_values<T>(r, x, large_lanes<T>(a, C::SIN_LARGE), C::sin_tail);
    }
};

template <class T>
struct Cos {
    using C = SinCosConstants<T>;
    using V = Vec<T>;

    static T tail(T x) { return C::cos_tail(x); }

    static V lanes(V x) {
        V a = abs<T>(x);
        V ar = min_lanes(a, splat<V>(C::COS_LIMIT));  // as in the sine
        V p = ar * C::INVPI;
        I32<T> k = trunc_i32(p);
        // q = 2k + 1 converted to T, computed as (k + k) + 1 in T: exact
        // wherever the large-argument rule does not take the lane.
        V kv = trunc_value<T>(p, k);
        V qv = (kv + kv) + T(1);
        // In the double emulation's range, as in the sine: qv is odd, so
        // |qv HX| >= HD > 2^-81, and ar, t < 2^32.
        // For float, as in the sine with a multiple of 2^-24: ar < 1 has
        // qv = 1 and |ar - HA| > 0.5, a larger ar is a multiple of 2^-23, so
        // the first sum is exact in double or above 2^-126, and the second
        // and third are exact (q HB, q HC are multiples of 2^-20, 2^-30).
        V t;
        if (!reduce_small_multiples<T, C::HA, C::HB, C::HC, C::HD>(qv, ar, t)) {
            auto fq = cut_factor(qv);
            t = fma_known_range(fq, constant_factor<-C::HA>(), ar);
            t = fma_exact_sum(fq, constant_factor<-C::HB>(), t);
            t = fma_exact_sum(fq, constant_factor<-C::HC>(), t);
            t = fma_known_range(fq, constant_factor<-C::HD>(), t);
        }
        // Negated when k is even.
        auto even = bitcast<UVec<T>>(widen<T>(~k)) << (8 * sizeof(T) - 1);
        V d = xor_bits<T>(t, even);
        V r = sine_poly<T>(d);
#if defined(__AVX512F__)
        constexpr FixupTable rules = {Fixup::quiet_source, Fixup::quiet_source, Fixup::keep, Fixup::keep,
                                      Fixup::default_nan, Fixup::default_nan, Fixup::keep, Fixup::keep, true};
        r = fixup<rules, T>(r, x);
#else
        r = a < T(__builtin_inf()) ? r : x - x;
#endif
        return with_library_values<T>(r, x, large_lanes<T>(a, C::COS_LARGE), C::cos_tail);
    }
};

}  // namespace

void sin_fill(const SourceOf<float>& x, float* out, std::size_t n) { unary_frame<Sin<float>>(x, out, n); }
void sin_fill(const SourceOf<double>& x, double* out, std::size_t n) { unary_frame<Sin<double>>(x, out, n); }
void cos_fill(const SourceOf<float>& x, float* out, std::size_t n) { unary_frame<Cos<float>>(x, out, n); }
void cos_fill(const SourceOf<double>& x, double* out, std::size_t n) { unary_frame<Cos<double>>(x, out, n); }

}  // namespace tarnwick::TW_TARGET
