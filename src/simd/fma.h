// fma(a, b, c): a * b + c computed exactly and rounded once, for vectors and
// scalars, on every target. Targets with a fused multiply-add instruction use
// it; the x86-64 baseline (SSE2 only) emulates it exactly.
#pragma once

#include <cmath>

#include "simd/intrinsics.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET {

#if defined(__FMA__) && defined(__AVX2__)

inline Vec<float> fma(Vec<float> a, Vec<float> b, Vec<float> c) {
#if defined(__AVX512F__)
    return _mm512_fmadd_ps(a, b, c);
#else
    return _mm256_fmadd_ps(a, b, c);
#endif
}
inline Vec<double> fma(Vec<double> a, Vec<double> b, Vec<double> c) {
#if defined(__AVX512F__)
    return _mm512_fmadd_pd(a, b, c);
#else
    return _mm256_fmadd_pd(a, b, c);
#endif
}
inline float fma(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
inline double fma(double a, double b, double c) { return __builtin_fma(a, b, c); }

#elif defined(__aarch64__)

inline Vec<float> fma(Vec<float> a, Vec<float> b, Vec<float> c) {
    return bitcast<Vec<float>>(vfmaq_f32(bitcast<float32x4_t>(c), bitcast<float32x4_t>(a),
                                         bitcast<float32x4_t>(b)));
}
inline Vec<double> fma(Vec<double> a, Vec<double> b, Vec<double> c) {
    return bitcast<Vec<double>>(vfmaq_f64(bitcast<float64x2_t>(c), bitcast<float64x2_t>(a),
                                          bitcast<float64x2_t>(b)));
}
inline float fma(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
inline double fma(double a, double b, double c) { return __builtin_fma(a, b, c); }

#elif defined(__x86_64__)

namespace fma_emulation {

using D2 = VecOf<double, 16>::type;
using L2 = VecOf<std::int64_t, 16>::type;
using F2 = VecOf<float, 8>::type;

inline D2 abs(D2 v) { return bitcast<D2>(bitcast<L2>(v) & INT64_MAX); }

// RN(p + c), moved to its odd neighbour when the sum is inexact ("round to
// odd"). A round-to-odd value with two spare bits rounds once more to the
// correctly rounded result of the exact sum.
inline D2 add_round_to_odd(D2 p, D2 c) {
    D2 s = p + c;
    D2 pv = s - c;
    D2 err = (p - pv) + (c - (s - pv));  // p + c == s + err exactly
    L2 sb = bitcast<L2>(s);
    L2 inexact = (err != 0) & (err == err);
    L2 even = (sb & 1) == 0;
    L2 toward_err = ((sb ^ bitcast<L2>(err)) >> 63) | 1;  // +1 or -1 in the bit pattern
    return bitcast<D2>(sb + (toward_err & inexact & even));
}

template <int First>
inline D2 widen_pair(Vec<float> v) {
    return __builtin_convertvector(__builtin_shufflevector(v, v, First, First + 1), D2);
}

// float: the product is exact in double, so one round-to-odd sum in double
// followed by the rounding to float is a single correct rounding, for every
// input including zeros, infinities and NaN.
template <int First>
inline F2 fma_pair(Vec<float> a, Vec<float> b, Vec<float> c) {
    D2 sum = add_round_to_odd(widen_pair<First>(a) * widen_pair<First>(b), widen_pair<First>(c));
    return __builtin_convertvector(sum, F2);
}

// double: Dekker's exact product and Boldo and Melquiond's round-to-odd sum
// of three terms. Exact while nothing overflows or underflows; other lanes
// (huge, tiny, infinite or NaN operands) take the library's fma.
inline D2 fma2(D2 a, D2 b, D2 c) {
    const double split = 134217729.0;  // 2^27 + 1
    D2 p = a * b;
    D2 ta = a * split, tb = b * split;
    D2 ah = ta - (ta - a), bh = tb - (tb - b);
    D2 al = a - ah, bl = b - bh;
    D2 pl = ((ah * bh - p) + ah * bl + al * bh) + al * bl;  // a * b == p + pl
    D2 th = c + p;
    D2 pv = th - c;
    D2 tl = (c - (th - pv)) + (p - pv);  // c + p == th + tl
    D2 z = th + add_round_to_odd(tl, pl);

    L2 exact_product = (a == 0) | (b == 0) | ((c == 0) & (p != 0));
    L2 in_range = (abs(a) < 0x1p500) & (abs(b) < 0x1p500) & (abs(c) < 0x1p1000) &
                  (abs(p) >= 0x1p-900) & ((abs(z) >= 0x1p-900) | (z == 0));
    D2 r = exact_product ? p + c : z;
    L2 done = exact_product | in_range;
    if (__builtin_expect(!(done[0] & done[1]), 0)) {
        for (int i = 0; i < 2; ++i)
            if (!done[i]) r[i] = std::fma(a[i], b[i], c[i]);
    }
    return r;
}

}  // namespace fma_emulation

inline Vec<float> fma(Vec<float> a, Vec<float> b, Vec<float> c) {
    using namespace fma_emulation;
    return __builtin_shufflevector(fma_pair<0>(a, b, c), fma_pair<2>(a, b, c), 0, 1, 2, 3);
}
inline Vec<double> fma(Vec<double> a, Vec<double> b, Vec<double> c) {
    return fma_emulation::fma2(a, b, c);
}
inline float fma(float a, float b, float c) {
    return fma(splat<Vec<float>>(a), splat<Vec<float>>(b), splat<Vec<float>>(c))[0];
}
inline double fma(double a, double b, double c) {
    return fma(splat<Vec<double>>(a), splat<Vec<double>>(b), splat<Vec<double>>(c))[0];
}

#else
#error "no exact fused multiply-add for this target"
#endif

}  // namespace tarnwick::TW_TARGET
