// asin and acos by their lane formulas in full blocks, asinf / asin and
// acosf / acos in the tail. Both evaluate one polynomial in z, where z = x^2
// for |x| < 0.5 and (1 - |x|) / 2 otherwise (then with y = sqrt(z)); both
// cases are computed in every lane and chosen per lane. Inputs with |x| > 1
// give NaN through the square root of a negative z. Within a few units in
// the last place.
#include <math.h>

#include "elementwise/lane_ops.h"
#include "elementwise/unary_frame.h"
#include "elementwise/unary_kernels.h"
#include "simd/fma.h"

namespace tarnwick::TW_TARGET {
namespace {

template <class T>
struct AsinConstants;

template <>
struct AsinConstants<float> {
    static constexpr float P0 = 0x1.5555e4p-3f;    // 0x3E2AAAF2
    static constexpr float P1 = 0x1.32ff14p-4f;    // 0x3D997F8A
    static constexpr float P2 = 0x1.748664p-5f;    // 0x3D3A4332
    static constexpr float P3 = 0x1.8d27dcp-6f;    // 0x3CC693EE
    static constexpr float P4 = 0x1.57db02p-5f;    // 0x3D2BED81
    static constexpr float PIO2 = 0x1.921fb6p+0f;  // 0x3FC90FDB
    static constexpr float PI = 0x1.921fb6p+1f;    // 0x40490FDB

    static float asin_tail(float x) { return ::asinf(x); }
    static float acos_tail(float x) { return ::acosf(x); }

    static Vec<float> poly(Vec<float> z) {
        using V = Vec<float>;
        V z2 = z * z;
        V z4 = z2 * z2;
        V c1 = fma(z, splat<V>(P3), splat<V>(P2));
        V u = fma(z, splat<V>(P1), splat<V>(P0));
        u = fma(z2, c1, u);
        return fma(z4, splat<V>(P4), u);
    }
};

template <>
struct AsinConstants<double> {
    static constexpr double P0 = 0x1.55555555552f4p-3;    // 0x3FC55555555552F4
    static constexpr double P1 = 0x1.3333333375cd0p-4;    // 0x3FB3333333375CD0
    static constexpr double P2 = 0x1.6db6db407c2b3p-5;    // 0x3FA6DB6DB407C2B3
    static constexpr double P3 = 0x1.f1c72c5fd95bap-6;    // 0x3F9F1C72C5FD95BA
    static constexpr double P4 = 0x1.6e89f8578b64ep-6;    // 0x3F96E89F8578B64E
    static constexpr double P5 = 0x1.1c6b5042ec6b2p-6;    // 0x3F91C6B5042EC6B2
    static constexpr double P6 = 0x1.c70ddf81249fcp-7;    // 0x3F8C70DDF81249FC
    static constexpr double P7 = 0x1.8e3fd48d0fb6fp-7;    // 0x3F88E3FD48D0FB6F
    static constexpr double P8 = 0x1.b0ef96b727e7ep-8;    // 0x3F7B0EF96B727E7E
    static constexpr double P9 = 0x1.3c0e0817e9742p-6;    // 0x3F93C0E0817E9742
    static constexpr double P10 = -0x1.032e75ccd4ae8p-6;  // 0xBF9032E75CCD4AE8
    static constexpr double P11 = 0x1.02ff4c7428a47p-5;   // 0x3FA02FF4C7428A47
    static constexpr double PIO2 = 0x1.921fb54442d18p+0;  // 0x3FF921FB54442D18
    static constexpr double PI = 0x1.921fb54442d18p+1;    // 0x400921FB54442D18

    static double asin_tail(double x) { return ::asin(x); }
    static double acos_tail(double x) { return ::acos(x); }

    // In the emulation's range (fma_known_range) wherever |x| <= 1: then
    // 0 <= z <= 0.25, every factor is below 1, and each c is P10 or a
    // constant or partial sum of positive terms at least P8, P6, P4, P2 or
    // P0 (all above 2^-8). Elsewhere (|x| > 1, NaN x) y is NaN, so the
    // result is NaN whatever the polynomial gives there. Each product but
    // z P9 is at most half its nonzero c (fma_small_product): z P11 <=
    // P11 / 4 <= |P10| / 2, z P7, z P5, z P3 and z P1 are below 0.25 of the
    // constant after them, and z2, z4, z8 <= 1/16 keep the other products
    // below 0.1 of their c. z and z2 are split once (z2 evenly, so that
    // the factors it meets take the cheaper cut).
    static Vec<double> poly(Vec<double> z) {
        using V = Vec<double>;
        V z2 = z * z;
        V z4 = z2 * z2;
        V z8 = z4 * z4;
        auto fz = cut_factor(z);
        auto fz2 = even_factor(z2);
        V c1 = fma_small_product(fz, constant_factor<P11>(), constant_addend<P10>());
        V c2 = fma_known_range(fz, constant_factor<P9>(), constant_addend<P8>());
        c2 = fma_small_product(fz2, cut_factor(c1), c2);
        V c3 = fma_small_product(fz, constant_factor<P7>(), constant_addend<P6>());
        V c4 = fma_small_product(fz, constant_factor<P5>(), constant_addend<P4>());
        c4 = fma_small_product(fz2, cut_factor(c3), c4);
        V c5 = fma_small_product(fz, constant_factor<P3>(), constant_addend<P2>());
        V u = fma_small_product(fz, constant_factor<P1>(), constant_addend<P0>());
        u = fma_small_product(fz2, cut_factor(c5), u);
        u = fma_small_product(cut_factor(z4), even_factor(c4), u);
        return fma_small_product(cut_factor(z8), even_factor(c2), u);
    }
};

// (1 - a) / 2 rounded once. -0.5 a is exact except for subnormal a, where
// both 0.5 - 0.5 a and 0.5 + RN(-0.5 a) round to 0.5.
template <class T>
Vec<T> half_complement(Vec<T> a) {
    using V = Vec<T>;
    return fma_of_exact_product(splat<V>(T(-0.5)), a, splat<V>(T(0.5)));
}

template <class T>
struct Asin {
    using C = AsinConstants<T>;
    using V = Vec<T>;

    static T tail(T x) { return C::asin_tail(x); }

    static V lanes(V x) {
        V a = abs<T>(x);
        auto small = a < T(0.5);
        V zl = half_complement<T>(a);
        V z = small ? a * a : zl;
        V y = small ? a : sqrt(z);
        V u = fma(z * y, C::poly(z), y);
        // -2 u is exact: |u| < 1 or NaN.
        V r = small ? u : fma_of_exact_product(splat<V>(T(-2)), u, splat<V>(C::PIO2));
        return or_bits<T>(r, sign_bits<T>(x));
    }
};

template <class T>
struct Acos {
    using C = AsinConstants<T>;
    using V = Vec<T>;

    static T tail(T x) { return C::acos_tail(x); }

    static V lanes(V x) {
        V a = abs<T>(x);
        auto small = a < T(0.5);
        V z = small ? x * x : half_complement<T>(a);
        V y = small ? a : sqrt(z);
        V u = C::poly(z) * (z * y);
        // Small case: y and u are not negative, so setting x's sign bit
        // gives them the sign of x.
        auto sign = sign_bits<T>(x);
        V rs = C::PIO2 - (or_bits<T>(y, sign) + or_bits<T>(u, sign));
        V t = y + u;
        V t2 = t + t;
        V rl = x >= T(0) ? t2 : C::PI - t2;
        return small ? rs : rl;
    }
};

}  // namespace

void asin_fill(const SourceOf<float>& x, float* out, std::size_t n) { unary_frame<Asin<float>>(x, out, n); }
void asin_fill(const SourceOf<double>& x, double* out, std::size_t n) { unary_frame<Asin<double>>(x, out, n); }
void acos_fill(const SourceOf<float>& x, float* out, std::size_t n) { unary_frame<Acos<float>>(x, out, n); }
void acos_fill(const SourceOf<double>& x, double* out, std::size_t n) { unary_frame<Acos<double>>(x, out, n); }

}  // namespace tarnwick::TW_TARGET
