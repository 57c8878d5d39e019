// log: the natural logarithm by the logarithm lane formula in full blocks,
// logf / log in the tail. The formula splits x = m 2^k with m near 1 by bit
// arithmetic (subnormals scaled up first), evaluates log(1 + f), f = m - 1,
// through s = f / (m + 1) and a polynomial in s^2, and adds k ln 2 in two
// parts. Within about one unit in the last place.
#include <math.h>

#include "elementwise/lane_ops.h"
#include "elementwise/unary_frame.h"
#include "elementwise/unary_kernels.h"
#include "simd/fma.h"

namespace tarnwick::TW_TARGET {
namespace {

template <class T>
struct LogConstants;

template <>
struct LogConstants<float> {
    static constexpr float LG1 = 0x1.555554p-1f;     // 0x3F2AAAAA
    static constexpr float LG2 = 0x1.999c26p-2f;     // 0x3ECCCE13
    static constexpr float LG3 = 0x1.23d3dcp-2f;     // 0x3E91E9EE
    static constexpr float LG4 = 0x1.f13c4cp-3f;     // 0x3E789E26
    static constexpr float LN2HI = 0x1.62e3p-1f;     // 0x3F317180
    static constexpr float LN2LO = 0x1.2fefa2p-17f;  // 0x3717F7D1
    static constexpr float TINY = 0x1p-126f;         // 0x00800000
    static constexpr float SCALE = 0x1p25f;          // 0x4C000000
    static constexpr std::uint32_t SHIFT = 0x004AFB0D;  // bits(1.0) - SPLIT
    static constexpr std::uint32_t SPLIT = 0x3F3504F3;  // the float nearest sqrt(2)/2
    static constexpr std::uint32_t FRACTION = 0x007FFFFF;
    static constexpr int EXPONENT_SHIFT = 23;
    static constexpr float K0_SCALED = -152.0f, K0 = -127.0f;

    static float tail(float x) { return ::logf(x); }

    // m from ix: its fraction field, re-biased around SPLIT.
    static UVec<float> mantissa(UVec<float> ix, UVec<float>) { return (ix & FRACTION) + SPLIT; }

    // t1 and t2, the two halves of the polynomial R in w = s^4.
    static void poly(Vec<float> w, Vec<float>& t1, Vec<float>& t2) {
        using V = Vec<float>;
        t2 = fma(w, splat<V>(LG3), splat<V>(LG1));
        t1 = w * fma(w, splat<V>(LG4), splat<V>(LG2));
    }
};

template <>
struct LogConstants<double> {
    static constexpr double LG1 = 0x1.5555555555593p-1;     // 0x3FE5555555555593
    static constexpr double LG2 = 0x1.999999997fa04p-2;     // 0x3FD999999997FA04
    static constexpr double LG3 = 0x1.2492494229359p-2;     // 0x3FD2492494229359
    static constexpr double LG4 = 0x1.c71c51d8e78afp-3;     // 0x3FCC71C51D8E78AF
    static constexpr double LG5 = 0x1.7466496cb03dep-3;     // 0x3FC7466496CB03DE
    static constexpr double LG6 = 0x1.39a09d078c69fp-3;     // 0x3FC39A09D078C69F
    static constexpr double LG7 = 0x1.2f112df3e5244p-3;     // 0x3FC2F112DF3E5244
    static constexpr double LN2HI = 0x1.62e42fee00000p-1;   // 0x3FE62E42FEE00000
    static constexpr double LN2LO = 0x1.a39ef35793c76p-33;  // 0x3DEA39EF35793C76
    static constexpr double TINY = 0x1p-1022;               // 0x0010000000000000
    static constexpr double SCALE = 0x1p54;                 // 0x4350000000000000
    static constexpr std::uint64_t SHIFT = 0x00095F6200000000;  // bits(1.0) - SPLIT
    static constexpr std::uint64_t SPLIT = 0x3FE6A09E00000000;  // high word of sqrt(2)/2
    static constexpr std::uint64_t HIGH_FRACTION = 0x000FFFFF00000000;
    static constexpr std::uint64_t LOW_WORD = 0x00000000FFFFFFFF;
    static constexpr int EXPONENT_SHIFT = 52;
    static constexpr double K0_SCALED = -1077.0, K0 = -1023.0;

    static double tail(double x) { return ::log(x); }

    // The high fraction word re-biased around SPLIT; x1's low word passes through.
    static UVec<double> mantissa(UVec<double> ix, UVec<double> x1_bits) {
        return ((ix & HIGH_FRACTION) | (x1_bits & LOW_WORD)) + SPLIT;
    }

    // Where double fmas are emulated, each result first by fma_near_constant:
    // m lies in [0.70710, 1.41422), so |s| = |m - 1| / (m + 1) < 0.17158 and
    // 0 <= w < 8.7e-4 (rounding included), and the products are
    // at most 8.7e-4 LG7 < 1.3e-4 (then t < LG5 + 1.3e-4 < 0.18197),
    // 8.7e-4 0.18197 < 1.6e-4 (t < 0.28588), 8.7e-4 0.28588 < 2.5e-4,
    // 8.7e-4 LG6 < 1.4e-4 (t < 0.22237) and 8.7e-4 0.22237 < 2.0e-4. A
    // vector with a declined lane takes the exact forms: in the emulation's
    // range (fma_known_range), each c a constant of at least 0.18 and every
    // factor below 0.7, so each product is below 2^-9 of its c
    // (fma_small_product). w is split once.
    static void poly(Vec<double> w, Vec<double>& t1, Vec<double>& t2) {
        using V = Vec<double>;
        if constexpr (kSplitFma<V>) {
            decltype(w < w) declined{};
            V t = fma_near_constant<LG5, 1.3e-4>(w, constant_addend<LG7>(), declined);
            t = fma_near_constant<LG3, 1.6e-4>(w, t, declined);
            t2 = fma_near_constant<LG1, 2.5e-4>(w, t, declined);
            t = fma_near_constant<LG4, 1.4e-4>(w, constant_addend<LG6>(), declined);
            t1 = w * fma_near_constant<LG2, 2.0e-4>(w, t, declined);
            if (__builtin_expect(!any(declined), 1)) return;
        }
        auto fw = cut_factor(w);
        V t = fma_small_product(fw, constant_factor<LG7>(), constant_addend<LG5>());
        t = fma_small_product(fw, even_factor(t), constant_addend<LG3>());
        t2 = fma_small_product(fw, even_factor(t), constant_addend<LG1>());
        t = fma_small_product(fw, constant_factor<LG6>(), constant_addend<LG4>());
        t1 = w * fma_small_product(fw, even_factor(t), constant_addend<LG2>());
    }
};

template <class T>
struct Log : LogConstants<T> {
    using C = LogConstants<T>;
    using V = Vec<T>;
    using U = UVec<T>;

    // A constant as a vector: one load where double fmas are emulated (GCC
    // would build it from the scalar there, an operation more on each use).
    template <auto K>
    static V k() {
#if defined(TW_EMULATED_FMA)
        if constexpr (kSplitFma<V>) return fma_emulation::constant_pair<K>();
#endif
        return splat<V>(K);
    }

    // Up to the division, whose latency the frame overlaps with other vectors.
    struct Split {
        V x, f, s, dk;
    };
    static Split stage1(V x) {
        auto small = x < k<C::TINY>();
        V x1 = small ? x * k<C::SCALE>() : x;
        V k0 = small ? k<C::K0_SCALED>() : k<C::K0>();
        U x1_bits = bitcast<U>(x1);
        U ix = x1_bits + C::SHIFT;
        // k = k0 + (ix >> shift) as T: both parts are small integers, so exact.
        V dk = k0 + small_uint_value<T>(ix >> C::EXPONENT_SHIFT);
        V m = bitcast<V>(C::mantissa(ix, x1_bits));
        V f = m - k<T(1)>();
        return {x, f, f / (m + k<T(1)>()), dk};
    }

    static V stage2(const Split& p) {
        V x = p.x, f = p.f, s = p.s, dk = p.dk;
        V z = s * s;
        V w = z * z;
        V t1, t2;
        C::poly(w, t1, t2);
        // Both fmas are in the double emulation's range (fma_known_range) in
        // every lane, whatever x: m is built from bits within [0.70, 1.42), so
        // f, s and dk are finite, |f| < 0.42, |s| < 0.18, z < 2^-4 and
        // |dk| < 2^12 (negative x included); a nonzero f is at least 2^-53,
        // so z = 0 (a zero factor) or z > 2^-110 with t2 > 1/2, and f - R = 0
        // and s = 0 together, or |(f - R) s| > 2^-110 (|R| < |f| / 8);
        // dk * LN2LO is 0 or above 2^-34 in magnitude, and all values are
        // below 2^12. For float, each sum is a double or above 2^-126: f = 0
        // gives 0 and RN(dk LN2LO); otherwise f >= 2^-24, so z >= 2^-53 and
        // R >= z / 2, and the second sum, of multiples of 2^-97 (|f - R|,
        // |s| >= 2^-26), is 0 or at least 2^-97.
        // t2, normal, is cut: it comes last, and its cut takes one operation.
        V R = fma_known_range(even_factor(z), cut_factor(t2), t1);
        V e = fma_known_range(cut_factor(f - R), even_factor(s), dk * k<-C::LN2LO>());
        // dk * LN2HI is exact where r is used (0 < x < inf): |k| <= 152
        // (float) or 1077 (double) and LN2HI's significand is the integer
        // 90851 (17 bits; 152 * 90851 < 2^24) or one of 32 bits.
        V r = fma_of_exact_product(dk, k<C::LN2HI>(), -(e - f));
        // Zeros, negatives, +inf and NaN: their results depend on x alone, so
        // they are chosen off the formula's critical path and merged once.
#if defined(__AVX512F__)
        // By x's class: -inf at zeros, +inf at +inf and the quiet x at NaN,
        // the values the other targets select; negatives, -inf included, by
        // a comparison, since the instruction's NaN has its sign set.
        constexpr FixupTable rules = {Fixup::quiet_source, Fixup::quiet_source, Fixup::minus_inf, Fixup::keep,
                                      Fixup::keep, Fixup::source, Fixup::keep, Fixup::keep};
        r = fixup<rules, T>(r, x);
        return x < T(0) ? splat<V>(T(__builtin_nan(""))) : r;
#else
        V special = x == T(0) ? k<-T(__builtin_inf())>() : x + x;
        special = x < T(0) ? k<T(__builtin_nan(""))>() : special;
        return (x > T(0)) & (x < k<T(__builtin_inf())>()) ? r : special;
#endif
    }

    static V lanes(V x) { return stage2(stage1(x)); }
};

}  // namespace

void log_fill(const SourceOf<float>& x, float* out, std::size_t n) { unary_frame<Log<float>>(x, out, n); }
void log_fill(const SourceOf<double>& x, double* out, std::size_t n) { unary_frame<Log<double>>(x, out, n); }

}  // namespace tarnwick::TW_TARGET
