// fma(a, b, c): a * b + c computed exactly and rounded once, for vectors and
// scalars, on every target. Targets with a fused multiply-add instruction use
// it; the x86-64 baseline (SSE2 only) emulates it exactly (fma_emulation.h).
#pragma once

#include <cmath>

#include "simd/intrinsics.h"
#include "simd/lanes.h"
#include "simd/vec.h"
// Targets that emulate the fma: x86-64 without the instruction.
#if defined(__x86_64__) && !(defined(__FMA__) && defined(__AVX2__))
#define TW_EMULATED_FMA 1
#endif
#if defined(TW_EMULATED_FMA)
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

// True where double fmas are emulated (fma_emulation.h).
#if defined(TW_EMULATED_FMA)
inline constexpr bool kEmulatedFma = true;
#else
inline constexpr bool kEmulatedFma = false;
#endif

// fma(a, b, c) for lanes the caller has shown to lie in the range of the
// emulation's vector path, which then skips its range test. Double lanes:
// a, b, c finite, |a|, |b| < 2^995, |c|, |RN(a * b)| < 2^1021, and
// |RN(a * b)| >= 2^-960 or |c| >= 2^-850 or a zero factor. Float lanes: the
// exact a * b + c is a double or at least 2^-126 in magnitude. Targets with
// the instruction take fma.
template <class V>
inline V fma_known_range(V a, V b, V c) {
#if defined(TW_EMULATED_FMA)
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
#if defined(TW_EMULATED_FMA)
    if constexpr (sizeof(a[0]) == 4) return fma_emulation::fma_exact_sum(a, b, c);
#endif
    return fma_known_range(a, b, c);
}

// fma(a, b, c) for a product the caller has shown to be exact: then it is one
// rounding of a * b + c either way, which costs a multiply and an add where
// the fma is emulated.
template <class V>
inline V fma_of_exact_product(V a, V b, V c) {
#if defined(TW_EMULATED_FMA)
    return a * b + c;
#else
    return fma(a, b, c);
#endif
}

// A factor of fmas together with the halves the double emulation multiplies
// (fma_emulation.h: cut, even or whole), computed once for a factor that
// several fmas share, at compile time for a constant; elsewhere the value
// alone. At most one factor of an fma may be cut, and a cut factor must be
// normal unless |RN(a * b)| < 2^-960 (true where both factors are below
// 2^60).
enum class Halving { cut, even, whole };

template <class V>
inline constexpr bool kSplitFma = kEmulatedFma && sizeof(V{}[0]) == 8;

template <class V, Halving H, bool Split = kSplitFma<V>>
struct Factor {
    V v;
};
template <class V, Halving H>
struct Factor<V, H, true> {
    V v, hi, lo;
};

// v split as H says where the emulation multiplies halves (cut or even).
template <Halving H, class V>
inline Factor<V, H> split_factor(V v) {
    static_assert(H != Halving::whole, "a whole factor is its own high half");
#if defined(TW_EMULATED_FMA)
    if constexpr (kSplitFma<V>) {
        auto h = H == Halving::cut ? fma_emulation::cut_halves(v) : fma_emulation::even_halves(v);
        return {v, h.hi, h.lo};
    } else
#endif
        return {v};
}

template <class V>
inline Factor<V, Halving::cut> cut_factor(V v) {
    return split_factor<Halving::cut>(v);
}

template <class V>
inline Factor<V, Halving::even> even_factor(V v) {
    return split_factor<Halving::even>(v);
}

// A factor of 26 significant bits at most (an integer below 2^26 in
// magnitude, for one): its own high half.
template <class V>
inline Factor<V, Halving::whole> whole_factor(V v) {
    if constexpr (kSplitFma<V>)
        return {v, v, v};
    else
        return {v};
}

// The constant K as a factor, split by Veltkamp at compile time (constant
// folding rounds as the hardware does); whole when the low half is zero.
template <class T>
struct ConstantHalves {
    T hi, lo;
    constexpr explicit ConstantHalves(T k)
        : hi(sizeof(T) == 8 ? (k * T(0x1p27 + 1)) - ((k * T(0x1p27 + 1)) - k) : k), lo(k - hi) {}
};

template <auto K>
inline auto constant_factor() {
    using T = decltype(K);
    using V = Vec<T>;
    constexpr ConstantHalves<T> h(K);
    static_assert(h.hi + h.lo == K);
    constexpr Halving kind = h.lo == 0 ? Halving::whole : Halving::even;
#if defined(TW_EMULATED_FMA)
    if constexpr (kSplitFma<V>)
        return Factor<V, kind>{fma_emulation::constant_pair<K>(), fma_emulation::constant_pair<h.hi>(),
                               fma_emulation::constant_pair<h.lo>()};
    else
#endif
        return Factor<V, kind>{splat<V>(K)};
}

// The vector of the constant K, as the addend of such fmas (one load where
// they are emulated).
template <auto K>
inline Vec<decltype(K)> constant_addend() {
    return constant_factor<K>().v;
}

// fma(a, b, c) from split factors (at most one cut), for lanes in range as
// for fma_known_range. The _small_product form: the caller has also shown
// 2 |RN(a * b)| <= |c| != 0 in every lane (Fast2Sum instead of TwoSum, and
// a result that is not zero).
template <bool Fast, class V, Halving A, Halving B>
inline V fma_of_factors(const Factor<V, A>& a, const Factor<V, B>& b, V c) {
    static_assert(A != Halving::cut || B != Halving::cut, "Dekker's product needs one factor split evenly or whole");
#if defined(TW_EMULATED_FMA)
    // The emulation takes the cut factor first; a * b == b * a, rounded too.
    if constexpr (kSplitFma<V> && B == Halving::cut)
        return fma_emulation::fma_halves<Fast, true, A != Halving::whole>(b.v, {b.hi, b.lo}, a.v, {a.hi, a.lo}, c);
    else if constexpr (kSplitFma<V>)
        return fma_emulation::fma_halves<Fast, A != Halving::whole, B != Halving::whole>(a.v, {a.hi, a.lo}, b.v,
                                                                                          {b.hi, b.lo}, c);
#endif
    return fma(a.v, b.v, c);
}

// Unsplit (float lanes, targets with the instruction), each form is the
// fma of the same name.
template <class V, Halving A, Halving B>
inline V fma_known_range(const Factor<V, A>& a, const Factor<V, B>& b, V c) {
    if constexpr (kSplitFma<V>)
        return fma_of_factors<false>(a, b, c);
    else
        return fma_known_range(a.v, b.v, c);
}

template <class V, Halving A, Halving B>
inline V fma_exact_sum(const Factor<V, A>& a, const Factor<V, B>& b, V c) {
    if constexpr (kSplitFma<V>)
        return fma_of_factors<false>(a, b, c);
    else
        return fma_exact_sum(a.v, b.v, c);
}

template <class V, Halving A, Halving B>
inline V fma_small_product(const Factor<V, A>& a, const Factor<V, B>& b, V c) {
    return fma_of_factors<true>(a, b, c);
}

// fma(a, b, K) for a constant K, on lanes the caller has shown to have
// |RN(a * b)| <= P, P so small beside K that K +- 2P stay in K's binade (a
// polynomial's coefficient beside a small product). Emulated in double, it is
// RN(K + RN(a * b)) and a test that declines the lanes where K + RN(a * b)
// is a midpoint of K's grid: they are set in declined (all ones), and where
// any(declined) the caller computes the vector again by the exact forms
// above. Elsewhere it is the fma and declines nothing.
template <auto K, auto P, class V>
inline V fma_near_constant(V a, V b, decltype(V{} < V{})& declined) {
#if defined(TW_EMULATED_FMA)
    if constexpr (kSplitFma<V>) return fma_emulation::fma_near_constant<K, P>(a, b, declined);
#endif
    (void)declined;
    return fma(a, b, splat<V>(K));
}

// q = trunc(y) and qv = trunc(y) as T, y = fma(a, b, c), for lanes in range
// as for fma_known_range where |a * b|, |c| and |a * b + c| are below the
// power of two bound <= 2^31. Emulated in double, y' = RN(RN(a * b) + c)
// serves instead wherever it lies at least eps = bound 2^-50 from every
// integer: the three roundings in y and y' err by at most 2^-53 bound,
// 2^-52 bound and 2^-53 bound, so |y - y'| < eps, and y lies in the same
// open interval between neighbouring integers as y', which has the same
// trunc, sign and int32 conversion. Other vectors take the fma.
template <class T>
struct Truncated {
    I32<T> q;
    Vec<T> qv;
};

template <class T>
inline Truncated<T> trunc_of_fma(Vec<T> a, Vec<T> b, Vec<T> c, T bound) {
#if defined(TW_EMULATED_FMA)
    if constexpr (sizeof(T) == 8) {
        Vec<T> y = a * b + c;
        I32<T> q = trunc_i32(y);
        Vec<T> qv = trunc_value<T>(y, q);
        if (__builtin_expect(fma_emulation::any_near_integer(y, qv, bound * 0x1p-50), 0)) {
            y = fma_emulation::fma_known_range_cold(a, b, c);
            q = trunc_i32(y);
            qv = trunc_value<T>(y, q);
        }
        return {q, qv};
    }
#endif
    (void)bound;
    Vec<T> y = fma_known_range(a, b, c);
    I32<T> q = trunc_i32(y);
    return {q, trunc_value<T>(y, q)};
}


// A formula's decline tests, taken at each fma (Immediate: the forms above)
// or gathered over the vector and taken once (Declines): the deferred forms
// return the emulation's vector path and note the lanes it may have wrong
// (fma_emulation.h); where any_declined(d) holds, the caller computes the
// vector again with Immediate, exact everywhere. Targets with the
// instruction have nothing to defer. Both give the fma's bits.
struct Immediate {};

template <class V>
struct Declines {
#if defined(TW_EMULATED_FMA)
    fma_emulation::I4 words{};
#endif
};

template <class V>
inline bool any_declined(const Declines<V>& d) {
#if defined(TW_EMULATED_FMA)
    if constexpr (sizeof(V{}[0]) == 8) return fma_emulation::any_declined_double(d.words);
    else return fma_emulation::any_declined_float(d.words);
#else
    (void)d;
    return false;
#endif
}

template <class V>
inline V fma_known_range(V a, V b, V c, Immediate&) {
    return fma_known_range(a, b, c);
}

template <class V>
inline V fma_known_range(V a, V b, V c, Declines<V>& d) {
#if defined(TW_EMULATED_FMA)
    if constexpr (sizeof(V{}[0]) == 4) return fma_emulation::fma_known_range_deferred(a, b, c, d.words);
#endif
    (void)d;
    return fma_known_range(a, b, c);
}

template <bool Fast, class V, Halving A, Halving B>
inline V fma_of_factors(const Factor<V, A>& a, const Factor<V, B>& b, V c, Declines<V>& d) {
    static_assert(A != Halving::cut || B != Halving::cut, "Dekker's product needs one factor split evenly or whole");
#if defined(TW_EMULATED_FMA)
    if constexpr (kSplitFma<V> && B == Halving::cut)
        return fma_emulation::fma_halves_deferred<Fast, true, A != Halving::whole>(b.v, {b.hi, b.lo}, a.v,
                                                                                   {a.hi, a.lo}, c, d.words);
    else if constexpr (kSplitFma<V>)
        return fma_emulation::fma_halves_deferred<Fast, A != Halving::whole, B != Halving::whole>(
            a.v, {a.hi, a.lo}, b.v, {b.hi, b.lo}, c, d.words);
#endif
    (void)d;
    return fma(a.v, b.v, c);
}

template <class V, Halving A, Halving B>
inline V fma_known_range(const Factor<V, A>& a, const Factor<V, B>& b, V c, Immediate&) {
    return fma_known_range(a, b, c);
}
template <class V, Halving A, Halving B>
inline V fma_known_range(const Factor<V, A>& a, const Factor<V, B>& b, V c, Declines<V>& d) {
    if constexpr (kSplitFma<V>)
        return fma_of_factors<false>(a, b, c, d);
    else
        return fma_known_range(a.v, b.v, c, d);
}

template <class V, Halving A, Halving B>
inline V fma_exact_sum(const Factor<V, A>& a, const Factor<V, B>& b, V c, Immediate&) {
    return fma_exact_sum(a, b, c);
}
template <class V, Halving A, Halving B>
inline V fma_exact_sum(const Factor<V, A>& a, const Factor<V, B>& b, V c, Declines<V>& d) {
    if constexpr (kSplitFma<V>)
        return fma_of_factors<false>(a, b, c, d);
    else
        return fma_exact_sum(a.v, b.v, c);
}

template <class V, Halving A, Halving B>
inline V fma_small_product(const Factor<V, A>& a, const Factor<V, B>& b, V c, Immediate&) {
    return fma_small_product(a, b, c);
}
template <class V, Halving A, Halving B>
inline V fma_small_product(const Factor<V, A>& a, const Factor<V, B>& b, V c, Declines<V>& d) {
    if constexpr (kSplitFma<V>)
        return fma_of_factors<true>(a, b, c, d);
    else
        return fma_known_range(a.v, b.v, c, d);
}

template <class T>
inline Truncated<T> trunc_of_fma(Vec<T> a, Vec<T> b, Vec<T> c, T bound, Immediate&) {
    return trunc_of_fma<T>(a, b, c, bound);
}
template <class T>
inline Truncated<T> trunc_of_fma(Vec<T> a, Vec<T> b, Vec<T> c, T bound, Declines<Vec<T>>& d) {
#if defined(TW_EMULATED_FMA)
    if constexpr (sizeof(T) == 8) {
        // trunc_i32 and trunc_value's conversions, from one register (their
        // two-lane vector would go through memory between them).
        Vec<T> y = a * b + c;
        __m128i four = _mm_cvttpd_epi32(bitcast<__m128d>(y));
        Vec<T> qv = bitcast<Vec<T>>(_mm_cvtepi32_pd(four));
        auto words = bitcast<fma_emulation::I4>(four);
        I32<T> q = __builtin_shufflevector(words, words, 0, 1);
        fma_emulation::note_declined(d.words, fma_emulation::near_integer_words(y, qv, bound * 0x1p-50));
        return {q, qv};
    }
#endif
    (void)bound;
    Vec<T> y = fma_known_range(a, b, c, d);
    I32<T> q = trunc_i32(y);
    return {q, trunc_value<T>(y, q)};
}

}  // namespace tarnwick::TW_TARGET
