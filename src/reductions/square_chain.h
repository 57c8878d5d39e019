// The deviation chain acc = fma(d, d, acc), d = x[i] - mean, on the x86-64
// targets that emulate the fma (SSE2), where an emulated step on the chain
// would cost the emulation's whole latency per element. Kernel sources only.
//
// Each step is taken as the unfused th = RN(c + p), p = RN(d * d), one add on
// the chain, and proven afterwards, off it: a block of kBlock steps is summed
// ahead while the block before it is checked, and from the first step the
// test does not prove, the rest of that block is redone exactly (fma) and
// the block after it summed again. A step the test proves is exact:
//
// Every accumulator is >= 0 (from +0, each step adds a square), so in a block
// that starts from a > 0 every c >= a (sums of p >= 0 grow; a NaN stays).
// Let pl = d * d - p exactly, M = 24 or 53 for float and double, and pmax
// the block's largest p that is not NaN. With
//   h = RN((a - RN(a (1 - 2^-M))) / 2): for a normal a, a - a 2^-M lies
//     strictly between a's predecessor and the midpoint above it, or is the
//     predecessor (a a power of two), so h is half the gap below a or 0 (the
//     smallest gaps, subnormal a). Gaps grow with the value, so h is at most
//     half of either gap beside any th >= a.
// the block is tested when RN(pmax 2^(1-M)) <= h: then ulp(pmax) <= h
// (ulp(pmax) <= pmax 2^(1-M) is a float), so pmax < a and every p has
// ulp(p) <= h, |pl| <= ulp(p) / 2. A lane passes when |e| < h, with
// e = p - (th - c), which is c + p - th exactly (Fast2Sum, as c >= a > p >= 0;
// an infinite or NaN th makes e infinite or NaN). c, p and th are multiples
// of ulp(p), and so is h, a power of two: |e| <= h - ulp(p), |e + pl| < h.
// Hence c + d * d = th + e + pl rounds to th, also at the overflow
// threshold, and by induction from a every step before the first unproven
// one is exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "simd/fma.h"
#include "simd/intrinsics.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET::square_chain {

template <class T>
using V16 = typename VecOf<T, 16>::type;
template <class T>
using U16 = typename VecOf<typename BitsOf<T>::Uint, 16>::type;

// 128 bytes of steps per block: a block's checks and the next block's sums
// fit the out-of-order window together.
template <class T>
inline constexpr std::size_t kBlock = 128 / sizeof(T);

// The chain over count elements from acc, one exact step per element.
template <class T>
T exact(const T* x, std::size_t count, T mean, T acc) {
    for (std::size_t i = 0; i < count; ++i) {
        T d = load(x + i) - mean;
        acc = fma(d, d, acc);
    }
    return acc;
}

// max(p, m) per lane, m where p is NaN (maxps/maxpd return the second
// operand then).
inline V16<float> max_of(V16<float> p, V16<float> m) {
    return bitcast<V16<float>>(_mm_max_ps(bitcast<__m128>(p), bitcast<__m128>(m)));
}
inline V16<double> max_of(V16<double> p, V16<double> m) {
    return bitcast<V16<double>>(_mm_max_pd(bitcast<__m128d>(p), bitcast<__m128d>(m)));
}
inline float largest(V16<float> m) {
    __m128 v = bitcast<__m128>(m);
    v = _mm_max_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_max_ss(v, _mm_shuffle_ps(v, v, 1)));
}
inline double largest(V16<double> m) {
    __m128d v = bitcast<__m128d>(m);
    return _mm_cvtsd_f64(_mm_max_sd(v, _mm_unpackhi_pd(v, v)));
}

// The lanes where a < b fails (NaN included), and a mask's lanes as bits
// (intrinsics: GCC 12 moves a generic double mask through general-purpose
// registers).
inline V16<float> not_less(V16<float> a, V16<float> b) {
    return bitcast<V16<float>>(_mm_cmpnlt_ps(bitcast<__m128>(a), bitcast<__m128>(b)));
}
inline V16<double> not_less(V16<double> a, V16<double> b) {
    return bitcast<V16<double>>(_mm_cmpnlt_pd(bitcast<__m128d>(a), bitcast<__m128d>(b)));
}
inline unsigned lane_bits(V16<float> m) { return unsigned(_mm_movemask_ps(bitcast<__m128>(m))); }
inline unsigned lane_bits(V16<double> m) { return unsigned(_mm_movemask_pd(bitcast<__m128d>(m))); }

// The steps of one vector of p from the running sum r (its lane 0): returns
// the sums and leaves the last in r. The adds take their operands from lane
// 0, so nothing but them lies on the chain.
inline V16<float> steps(V16<float>& r, V16<float> p) {
    __m128 pv = bitcast<__m128>(p);
    __m128 s0 = _mm_add_ss(bitcast<__m128>(r), pv);
    __m128 s1 = _mm_add_ss(s0, _mm_shuffle_ps(pv, pv, 1));
    __m128 s2 = _mm_add_ss(s1, _mm_movehl_ps(pv, pv));
    __m128 s3 = _mm_add_ss(s2, _mm_shuffle_ps(pv, pv, 3));
    r = bitcast<V16<float>>(s3);
    return bitcast<V16<float>>(_mm_movelh_ps(_mm_unpacklo_ps(s0, s1), _mm_unpacklo_ps(s2, s3)));
}
inline V16<double> steps(V16<double>& r, V16<double> p) {
    __m128d pv = bitcast<__m128d>(p);
    __m128d s0 = _mm_add_sd(bitcast<__m128d>(r), pv);
    __m128d s1 = _mm_add_sd(s0, _mm_unpackhi_pd(pv, pv));
    r = bitcast<V16<double>>(s1);
    return bitcast<V16<double>>(_mm_unpacklo_pd(s0, s1));
}

template <class T>
struct Format;
template <>
struct Format<float> {
    static constexpr float ulp = 0x1p-23f, below = 1 - 0x1p-24f;
    static constexpr std::uint32_t magnitude = 0x7FFFFFFF;
};
template <>
struct Format<double> {
    static constexpr double ulp = 0x1p-52, below = 1 - 0x1p-53;
    static constexpr std::uint64_t magnitude = 0x7FFFFFFFFFFFFFFF;
};

// A block's speculative steps, waiting for their proof.
template <class T>
struct Block {
    alignas(16) T sums[kBlock<T> + 1];  // a, then the sums: step j goes from sums[j] to sums[j + 1]
    alignas(16) T p[kBlock<T>];
    const T* x;
    T pmax;
};

// Sums the block at x from r ahead of its proof; returns the last sum in r.
template <class T>
[[gnu::always_inline]] inline V16<T> speculate(const T* x, V16<T> mean, V16<T> r, Block<T>& b) {
    using V = V16<T>;
    constexpr std::size_t L = 16 / sizeof(T);
    V pmax = splat<V>(T(0));
    b.sums[0] = r[0];
    for (std::size_t k = 0; k < kBlock<T>; k += L) {
        V d = load<V>(x + k) - mean;
        V p = d * d;
        pmax = max_of(p, pmax);
        store(b.sums + 1 + k, steps(r, p));
        store(b.p + k, p);
    }
    b.x = x;
    b.pmax = largest(pmax);
    return r;
}

// The lanes of steps k .. k + L - 1 that the test leaves unproven.
template <class T>
[[gnu::always_inline]] inline V16<T> unproven(const Block<T>& b, std::size_t k, V16<T> h) {
    using V = V16<T>;
    V c = load<V>(b.sums + k), th = load<V>(b.sums + 1 + k), p = load<V>(b.p + k);
    V e = p - (th - c);
    return not_less(bitcast<V>(bitcast<U16<T>>(e) & Format<T>::magnitude), h);
}

// The first step of b that is not proven, kBlock when all are.
template <class T>
[[gnu::always_inline]] inline std::size_t first_unproven(const Block<T>& b) {
    using V = V16<T>;
    using F = Format<T>;
    constexpr std::size_t L = 16 / sizeof(T);
    T a = b.sums[0], half_gap = (a - a * F::below) * T(0.5);
    if (!(b.pmax * F::ulp <= half_gap)) return 0;
    V h = splat<V>(half_gap);
    U16<T> any = {};
    for (std::size_t k = 0; k < kBlock<T>; k += L) any |= bitcast<U16<T>>(unproven(b, k, h));
    if (__builtin_expect(lane_bits(bitcast<V>(any)) == 0, 1)) return kBlock<T>;
    std::size_t k = 0;
    while (lane_bits(unproven(b, k, h)) == 0) k += L;
    return k + std::size_t(__builtin_ctz(lane_bits(unproven(b, k, h))));
}

// The rest of the chain from an infinite or NaN sum, from which the test
// proves nothing: a NaN stays NaN, whatever follows (no NaN's payload is
// promised), an infinity takes the exact steps.
template <class T>
T from_non_finite(const T* x, std::size_t count, T mean, T acc) {
    return acc != acc ? acc : exact(x, count, mean, acc);
}

template <class T>
T chain(const T* x, std::size_t count, T mean, T acc) {
    using V = V16<T>;
    std::size_t i = 0;
    // From +0, a step is the rounded square: fma(d, d, +0) == RN(d * d).
    for (; i < count && acc == 0; ++i) {
        T d = load(x + i) - mean;
        acc = d * d;
    }
    if (!(acc <= std::numeric_limits<T>::max())) return from_non_finite(x + i, count - i, mean, acc);
    V m = splat<V>(mean), r = splat<V>(acc);
    Block<T> blocks[2];
    Block<T>* summed = nullptr;  // a block waiting for its proof
    for (;;) {
        Block<T>* ahead = nullptr;
        if (i + kBlock<T> <= count) {
            ahead = summed == &blocks[0] ? &blocks[1] : &blocks[0];
            r = speculate(x + i, m, r, *ahead);
            i += kBlock<T>;
        }
        if (summed) {
            std::size_t f = first_unproven(*summed);
            if (__builtin_expect(f < kBlock<T>, 0)) {
                T s = exact(summed->x + f, kBlock<T> - f, mean, summed->sums[f]);
                if (ahead) i -= kBlock<T>;
                if (!(s <= std::numeric_limits<T>::max())) return from_non_finite(x + i, count - i, mean, s);
                r = splat<V>(s);
                ahead = nullptr;
            }
        }
        summed = ahead;
        if (!summed && i + kBlock<T> > count) break;
    }
    return exact(x + i, count - i, mean, r[0]);
}

}  // namespace tarnwick::TW_TARGET::square_chain
