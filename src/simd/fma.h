// fma(a, b, c): a * b + c computed exactly and rounded once, for vectors and
// scalars, on every target. Targets with a fused multiply-add instruction use
// it; the x86-64 baseline (SSE2 only) emulates it exactly (fma_emulation.h).
#pragma once

#include <cmath>

#include "simd/intrinsics.h"
#include "simd/vec.h"
#if defined(__x86_64__) && !(defined(__FMA__) && defined(__AVX2__))
#include "simd/fma_emulation.h"
#endif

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

inline Vec<float> fma(Vec<float> a, Vec<float> b, Vec<float> c) { return fma_emulation::fma(a, b, c); }
inline Vec<double> fma(Vec<double> a, Vec<double> b, Vec<double> c) { return fma_emulation::fma(a, b, c); }
inline float fma(float a, float b, float c) { return fma_emulation::fma(a, b, c); }
inline double fma(double a, double b, double c) { return fma_emulation::fma(a, b, c); }

#else
#error "no exact fused multiply-add for this target"
#endif

// fma(a, b, c) for lanes the caller has shown to lie in the range of the
// emulation's vector path, which then skips its range test. Double lanes:
// a, b, c finite, |a|, |b| < 2^995, |c|, |RN(a * b)| < 2^1021, and
// |RN(a * b)| >= 2^-960 or |c| >= 2^-850 or a zero factor. Float lanes: the
// exact a * b + c is a double or at least 2^-126 in magnitude. Targets with
// the instruction take fma.
template <class V>
inline V fma_known_range(V a, V b, V c) {
#if defined(__x86_64__) && !(defined(__FMA__) && defined(__AVX2__))
    return fma_emulation::fma_known_range(a, b, c);
#else
    return fma(a, b, c);
#endif
}

// fma(a, b, c) for lanes the caller has shown to have an exact a * b + c that
// is a double (float lanes; the emulation then needs no test) or to lie in
// fma_known_range's range (double lanes).
template <class V>
inline V fma_exact_sum(V a, V b, V c) {
#if defined(__x86_64__) && !(defined(__FMA__) && defined(__AVX2__))
    if constexpr (sizeof(a[0]) == 4) return fma_emulation::fma_exact_sum(a, b, c);
#endif
    return fma_known_range(a, b, c);
}

// fma(a, b, c) for a product the caller has shown to be exact: then it is one
// rounding of a * b + c either way, which costs a multiply and an add where
// the fma is emulated.
template <class V>
inline V fma_of_exact_product(V a, V b, V c) {
#if defined(__x86_64__) && !(defined(__FMA__) && defined(__AVX2__))
    return a * b + c;
#else
    return fma(a, b, c);
#endif
}

}  // namespace tarnwick::TW_TARGET
