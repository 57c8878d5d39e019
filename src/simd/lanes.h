// Per-lane primitives that GCC's vector extensions do not spell, in the forms
// of the target being compiled: the IEEE square root, truncation to signed
// 32-bit integers and back, widening, the minimum, a test for any set lane of
// a comparison mask and the unordered comparison. Kernel sources only.
#pragma once

#include <cstdint>

#include "simd/intrinsics.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET {

// Signed 32-bit integers, one per lane of Vec<T>: the result type of trunc.
template <class T>
using I32 = typename VecOf<std::int32_t, kLanes<T> * 4>::type;

// Each lane's integer, sign-extended to the lane width of T.
// (GCC 12 splits the generic int32-to-double conversions into halves; the
// AVX2 and AVX-512 instructions take all lanes at once.)
template <class T>
inline IVec<T> widen(I32<T> q) {
    if constexpr (sizeof(T) == 8) {
#if defined(__AVX512F__)
        return bitcast<IVec<T>>(_mm512_cvtepi32_epi64(bitcast<__m256i>(q)));
#elif defined(__AVX2__)
        return bitcast<IVec<T>>(_mm256_cvtepi32_epi64(bitcast<__m128i>(q)));
#endif
    }
    return __builtin_convertvector(q, IVec<T>);
}

// Each lane's integer as T (exact for every int32 when T is double, and for
// |q| < 2^24 when T is float).
template <class T>
inline Vec<T> to_float(I32<T> q) {
    if constexpr (sizeof(T) == 8) {
#if defined(__AVX512F__)
        return bitcast<Vec<T>>(_mm512_cvtepi32_pd(bitcast<__m256i>(q)));
#elif defined(__AVX2__)
        return bitcast<Vec<T>>(_mm256_cvtepi32_pd(bitcast<__m128i>(q)));
#endif
    }
    return __builtin_convertvector(q, Vec<T>);
}

// trunc(v): v rounded toward zero to a signed 32-bit integer. Lanes that are
// NaN or outside the int32 range get an unspecified value without undefined
// behaviour (the x86 instructions give INT32_MIN); the formulas replace them.
inline I32<float> trunc_i32(Vec<float> v) {
#if defined(__AVX512F__)
    return bitcast<I32<float>>(_mm512_cvttps_epi32(bitcast<__m512>(v)));
#elif defined(__AVX2__)
    return bitcast<I32<float>>(_mm256_cvttps_epi32(bitcast<__m256>(v)));
#elif defined(__x86_64__)
    return bitcast<I32<float>>(_mm_cvttps_epi32(bitcast<__m128>(v)));
#else
    Vec<float> inside = (v > -0x1p31f) & (v < 0x1p31f) ? v : splat<Vec<float>>(0.0f);
    return __builtin_convertvector(inside, I32<float>);
#endif
}

inline I32<double> trunc_i32(Vec<double> v) {
#if defined(__AVX512F__)
    return bitcast<I32<double>>(_mm512_cvttpd_epi32(bitcast<__m512d>(v)));
#elif defined(__AVX2__)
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
// range. AVX2 and AVX-512 round in place, which keeps the integer round trip
// off the formulas' critical path.
template <class T>
inline Vec<T> trunc_value(Vec<T> v, I32<T> q) {
#if defined(__AVX512F__)
    (void)q;
    constexpr int toward_zero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    if constexpr (sizeof(T) == 4)
        return bitcast<Vec<T>>(_mm512_roundscale_ps(bitcast<__m512>(v), toward_zero));
    else
        return bitcast<Vec<T>>(_mm512_roundscale_pd(bitcast<__m512d>(v), toward_zero));
#elif defined(__AVX2__)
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

// The correctly rounded IEEE square root of every lane, for any vector size
// the target has.
template <class V>
inline V sqrt(V v) {
    constexpr bool f32 = sizeof(v[0]) == 4;
#if defined(__AVX512F__)
    if constexpr (sizeof(V) == 64 && f32) return bitcast<V>(_mm512_sqrt_ps(bitcast<__m512>(v)));
    if constexpr (sizeof(V) == 64 && !f32) return bitcast<V>(_mm512_sqrt_pd(bitcast<__m512d>(v)));
#endif
#if defined(__AVX__)
    if constexpr (sizeof(V) == 32 && f32) return bitcast<V>(_mm256_sqrt_ps(bitcast<__m256>(v)));
    if constexpr (sizeof(V) == 32 && !f32) return bitcast<V>(_mm256_sqrt_pd(bitcast<__m256d>(v)));
#endif
#if defined(__SSE2__)
    if constexpr (sizeof(V) == 16 && f32) return bitcast<V>(_mm_sqrt_ps(bitcast<__m128>(v)));
    if constexpr (sizeof(V) == 16 && !f32) return bitcast<V>(_mm_sqrt_pd(bitcast<__m128d>(v)));
#elif defined(__aarch64__)
    if constexpr (sizeof(V) == 16 && f32) return bitcast<V>(vsqrtq_f32(bitcast<float32x4_t>(v)));
    if constexpr (sizeof(V) == 16 && !f32) return bitcast<V>(vsqrtq_f64(bitcast<float64x2_t>(v)));
#endif
    for (std::size_t i = 0; i < sizeof(V) / sizeof(v[0]); ++i) v[i] = f32 ? __builtin_sqrtf(v[i]) : __builtin_sqrt(v[i]);
    return v;
}

// a < b ? a : b in every lane (b where either is NaN): one minps / minpd on
// x86, where GCC does not always find it.
template <class V>
inline V min_lanes(V a, V b) {
    [[maybe_unused]] constexpr bool f32 = sizeof(a[0]) == 4;
#if defined(__AVX512F__)
    if constexpr (sizeof(V) == 64 && f32) return bitcast<V>(_mm512_min_ps(bitcast<__m512>(a), bitcast<__m512>(b)));
    if constexpr (sizeof(V) == 64 && !f32) return bitcast<V>(_mm512_min_pd(bitcast<__m512d>(a), bitcast<__m512d>(b)));
#endif
#if defined(__AVX__)
    if constexpr (sizeof(V) == 32 && f32) return bitcast<V>(_mm256_min_ps(bitcast<__m256>(a), bitcast<__m256>(b)));
    if constexpr (sizeof(V) == 32 && !f32) return bitcast<V>(_mm256_min_pd(bitcast<__m256d>(a), bitcast<__m256d>(b)));
#endif
#if defined(__SSE2__)
    if constexpr (sizeof(V) == 16 && f32) return bitcast<V>(_mm_min_ps(bitcast<__m128>(a), bitcast<__m128>(b)));
    if constexpr (sizeof(V) == 16 && !f32) return bitcast<V>(_mm_min_pd(bitcast<__m128d>(a), bitcast<__m128d>(b)));
#endif
    return a < b ? a : b;
}

// True when any lane of a comparison mask (lanes of 0 or -1, any width the
// target has) is set.
template <class M>
inline bool any(M m) {
#if defined(__AVX512F__)
    if constexpr (sizeof(M) == 64) {
        __m512i v = bitcast<__m512i>(m);
        return _mm512_test_epi32_mask(v, v) != 0;
    }
#endif
#if defined(__AVX__)
    if constexpr (sizeof(M) == 32) {
        __m256i v = bitcast<__m256i>(m);
        return !_mm256_testz_si256(v, v);
    }
#endif
#if defined(__SSE2__)
    if constexpr (sizeof(M) == 16) return _mm_movemask_epi8(bitcast<__m128i>(m)) != 0;
#endif
    bool r = false;
    for (std::size_t k = 0; k < sizeof(M) / sizeof(m[0]); ++k) r |= m[k] != 0;
    return r;
}

// Mask of the lanes where a or b is NaN (one unordered compare on x86).
template <class V>
inline auto unordered(V a, V b) {
    using M [[maybe_unused]] = decltype(a != b);
    [[maybe_unused]] constexpr bool f32 = sizeof(a[0]) == 4;
#if defined(__AVX512DQ__)
    if constexpr (sizeof(V) == 64 && f32)
        return bitcast<M>(_mm512_movm_epi32(_mm512_cmp_ps_mask(a, b, _CMP_UNORD_Q)));
    if constexpr (sizeof(V) == 64 && !f32)
        return bitcast<M>(_mm512_movm_epi64(_mm512_cmp_pd_mask(a, b, _CMP_UNORD_Q)));
#endif
#if defined(__AVX__)
    if constexpr (sizeof(V) == 32 && f32) return bitcast<M>(_mm256_cmp_ps(a, b, _CMP_UNORD_Q));
    if constexpr (sizeof(V) == 32 && !f32) return bitcast<M>(_mm256_cmp_pd(a, b, _CMP_UNORD_Q));
#endif
#if defined(__SSE2__)
    if constexpr (sizeof(V) == 16 && f32) return bitcast<M>(_mm_cmpunord_ps(a, b));
    if constexpr (sizeof(V) == 16 && !f32) return bitcast<M>(_mm_cmpunord_pd(a, b));
#endif
    return (a != a) | (b != b);
}

#if defined(__AVX512F__)
// AVX-512's vfixupimm: each lane of r whose lane of x falls in an IEEE class
// is replaced by the value the table names for that class. Kernels use it
// only where those values are exactly their special-input rules' results.
enum class Fixup : std::uint32_t { keep = 0, source = 1, quiet_source = 2, default_nan = 3, minus_inf = 4 };

struct FixupTable {
    Fixup qnan, snan, zero, one, minus_inf, plus_inf, negative, positive;
    // Raise "invalid" for an infinite x, as x - x would.
    bool invalid_for_infinities = false;
    constexpr std::uint32_t bits() const {
        Fixup r[] = {qnan, snan, zero, one, minus_inf, plus_inf, negative, positive};
        std::uint32_t t = 0;
        for (int c = 0; c < 8; ++c) t |= static_cast<std::uint32_t>(r[c]) << (4 * c);
        return t;
    }
};

template <FixupTable Table, class T>
inline Vec<T> fixup(Vec<T> r, Vec<T> x) {
    // imm8 bits 5 and 7 report "invalid" for -inf and +inf inputs.
    constexpr int report = Table.invalid_for_infinities ? 0xA0 : 0;
    if constexpr (sizeof(T) == 4)
        return _mm512_fixupimm_ps(r, x, _mm512_set1_epi32(Table.bits()), report);
    else
        return _mm512_fixupimm_pd(r, x, _mm512_set1_epi64(Table.bits()), report);
}
#endif

}  // namespace tarnwick::TW_TARGET
