// Comparison and selection primitives shared by the extrema, the index search
// and the truth tests of one target. Kernel sources only (per-target namespace).
#pragma once

#include "simd/lanes.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET {

template <class T>
struct FloatBits {
    using U = typename BitsOf<T>::Uint;
    static constexpr int width = 8 * sizeof(T);
    static constexpr U sign = U(1) << (width - 1);
    static constexpr U magnitude = sign - 1;
    static constexpr int mantissa = sizeof(T) == 4 ? 23 : 52;
    static constexpr U infinity = magnitude & ~((U(1) << mantissa) - 1);
    static constexpr U quiet = U(1) << (mantissa - 1);
};

template <class T>
inline typename FloatBits<T>::U bits_of(T x) {
    return __builtin_bit_cast(typename FloatBits<T>::U, x);
}
template <class T>
inline T from_bits(typename FloatBits<T>::U u) {
    return __builtin_bit_cast(T, u);
}

// A NaN whose quiet bit is clear.
template <class T>
inline bool is_signalling(T x) {
    using B = FloatBits<T>;
    auto m = bits_of(x) & B::magnitude;
    return m > B::infinity && (m & B::quiet) == 0;
}

// The default quiet NaN (positive, payload zero): what a lane stage yields
// when its rule gives NaN, so the bits do not depend on the target.
template <class T>
inline T quiet_nan() {
    return from_bits<T>(FloatBits<T>::infinity | FloatBits<T>::quiet);
}

// Strict order of the maximum (a > b) or the minimum (a < b): false whenever
// either side is NaN, and -0.0 ties with +0.0.
template <bool Max, class V>
inline auto better(V a, V b) {
    if constexpr (Max)
        return a > b;
    else
        return a < b;
}

// x where it is strictly better than acc, else acc: a NaN x is ignored and a
// tie keeps acc. This is one maxps/minps with acc as the second operand.
template <bool Max, class V>
inline V keep_better(V x, V acc) {
    return better<Max>(x, acc) ? x : acc;
}

}  // namespace tarnwick::TW_TARGET
