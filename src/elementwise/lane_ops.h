// Per-lane primitives of the unary lane formulas that GCC's vector extensions
// do not spell: the IEEE square root, truncation to signed 32-bit integers,
// sign-bit handling, small integers as floating-point values, and a test for
// any set lane. Kernel sources only (compiled once per target).
#pragma once

#include <cstdint>

#include "simd/vec.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace tarnwick::TW_TARGET {

// Signed 32-bit integers, one per lane of Vec<T>: the result type of trunc.
template <class T>
using I32 = typename VecOf<std::int32_t, kLanes<T> * 4>::type;

template <class T>
inline constexpr typename BitsOf<T>::Uint kSignBit = typename BitsOf<T>::Uint(1) << (8 * sizeof(T) - 1);

template <class T>
inline Vec<T> abs(Vec<T> v) {
    return bitcast<Vec<T>>(bitcast<UVec<T>>(v) & ~kSignBit<T>);
}

// The sign bit of each lane of v, all other bits clear.
template <class T>
inline UVec<T> sign_bits(Vec<T> v) {
    return bitcast<UVec<T>>(v) & kSignBit<T>;
}

template <class T>
inline Vec<T> xor_bits(Vec<T> v, UVec<T> m) {
    return bitcast<Vec<T>>(bitcast<UVec<T>>(v) ^ m);
}
template <class T>
inline Vec<T> or_bits(Vec<T> v, UVec<T> m) {
    return bitcast<Vec<T>>(bitcast<UVec<T>>(v) | m);
}

// value(u) for integers 0 <= u < 2^23 (float) or 2^52 (double), exactly:
// u placed in the fraction of 2^23 or 2^52, minus that power.
template <class T>
inline Vec<T> small_uint_value(UVec<T> u) {
    constexpr T magic = sizeof(T) == 4 ? T(0x1p23) : T(0x1p52);
    Vec<T> m = splat<Vec<T>>(magic);
    return bitcast<Vec<T>>(u | bitcast<UVec<T>>(m)) - m;
}

// Each lane's integer, sign-extended to the lane width of T.
// (GCC 12 splits the generic int32-to-double conversions into 128-bit
// halves; the AVX2 instructions take all four lanes at once.)
template <class T>
inline IVec<T> widen(I32<T> q) {
#if defined(__AVX2__)
    if constexpr (sizeof(T) == 8) return bitcast<IVec<T>>(_mm256_cvtepi32_epi64(bitcast<__m128i>(q)));
#endif
    return __builtin_convertvector(q, IVec<T>);
}

// Each lane's integer as T (exact for every int32 when T is double, and for
// |q| < 2^24 when T is float).
template <class T>
inline Vec<T> to_float(I32<T> q) {
#if defined(__AVX2__)
    if constexpr (sizeof(T) == 8) return bitcast<Vec<T>>(_mm256_cvtepi32_pd(bitcast<__m128i>(q)));
#endif
    return __builtin_convertvector(q, Vec<T>);
}

// trunc(v): v rounded toward zero to a signed 32-bit integer. Lanes that are
// NaN or outside the int32 range get an unspecified value without undefined
// behaviour (the x86 instructions give INT32_MIN); the formulas replace them.
inline I32<float> trunc_i32(Vec<float> v) {
#if defined(__AVX2__)
    return bitcast<I32<float>>(_mm256_cvttps_epi32(bitcast<__m256>(v)));
#elif defined(__x86_64__)
    return bitcast<I32<float>>(_mm_cvttps_epi32(bitcast<__m128>(v)));
#else
    Vec<float> inside = (v > -0x1p31f) & (v < 0x1p31f) ? v : splat<Vec<float>>(0.0f);
    return __builtin_convertvector(inside, I32<float>);
#endif
}

inline I32<double> trunc_i32(Vec<double> v) {
#if defined(__AVX2__)
    return bitcast<I32<double>>(_mm256_cvttpd_epi32(bitcast<__m256d>(v)));
#elif defined(__x86_64__)
    auto four = bitcast<VecOf<std::int32_t, 16>::type>(_mm_cvttpd_epi32(bitcast<__m128d>(v)));
    return __builtin_shufflevector(four, four, 0, 1);
#else
    Vec<double> inside = (v > -0x1.00000002p31) & (v < 0x1p31) ? v : splat<Vec<double>>(0.0);
    return __builtin_convertvector(inside, I32<double>);
#endif
}

// trunc(v) as T, given q = trunc_i32(v): the same value wherever q is in
// range. AVX2 rounds in place, which keeps the integer round trip off the
// formulas' critical path.
template <class T>
inline Vec<T> trunc_value(Vec<T> v, I32<T> q) {
#if defined(__AVX2__)
    (void)q;
    constexpr int toward_zero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    if constexpr (sizeof(T) == 4)
        return bitcast<Vec<T>>(_mm256_round_ps(bitcast<__m256>(v), toward_zero));
    else
        return bitcast<Vec<T>>(_mm256_round_pd(bitcast<__m256d>(v), toward_zero));
#else
    (void)v;
    return to_float<T>(q);
#endif
}

// The correctly rounded IEEE square root of every lane.
inline Vec<float> sqrt(Vec<float> v) {
#if defined(__AVX2__)
    return bitcast<Vec<float>>(_mm256_sqrt_ps(bitcast<__m256>(v)));
#elif defined(__x86_64__)
    return bitcast<Vec<float>>(_mm_sqrt_ps(bitcast<__m128>(v)));
#elif defined(__aarch64__)
    return bitcast<Vec<float>>(vsqrtq_f32(bitcast<float32x4_t>(v)));
#else
    for (std::size_t i = 0; i < kLanes<float>; ++i) v[i] = __builtin_sqrtf(v[i]);
    return v;
#endif
}

inline Vec<double> sqrt(Vec<double> v) {
#if defined(__AVX2__)
    return bitcast<Vec<double>>(_mm256_sqrt_pd(bitcast<__m256d>(v)));
#elif defined(__x86_64__)
    return bitcast<Vec<double>>(_mm_sqrt_pd(bitcast<__m128d>(v)));
#elif defined(__aarch64__)
    return bitcast<Vec<double>>(vsqrtq_f64(bitcast<float64x2_t>(v)));
#else
    for (std::size_t i = 0; i < kLanes<double>; ++i) v[i] = __builtin_sqrt(v[i]);
    return v;
#endif
}

// True when any lane of the comparison mask m is set.
template <class M>
inline bool any(M m) {
#if defined(__AVX2__)
    __m256i b = bitcast<__m256i>(m);
    return !_mm256_testz_si256(b, b);
#elif defined(__x86_64__)
    return _mm_movemask_epi8(bitcast<__m128i>(m)) != 0;
#else
    bool r = false;
    for (std::size_t i = 0; i < sizeof m / sizeof m[0]; ++i) r |= m[i] != 0;
    return r;
#endif
}

}  // namespace tarnwick::TW_TARGET
