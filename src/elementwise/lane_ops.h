// Per-lane bit arithmetic of the unary lane formulas: sign-bit handling and
// small integers as floating-point values, written once for every target;
// the target-specific primitives come from simd/lanes.h. Kernel sources only
// (compiled once per target).
#pragma once

#include <cstdint>

#include "simd/lanes.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET {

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
// one conversion of u as a signed integer where the target has it for the
// lane width (every target for float, AVX-512 DQ for double), else u placed
// in the fraction of 2^23 or 2^52, minus that power.
template <class T>
inline Vec<T> small_uint_value(UVec<T> u) {
#if defined(__AVX512DQ__)
    constexpr bool converts = true;
#else
    constexpr bool converts = sizeof(T) == 4;
#endif
    if constexpr (converts) {
        return __builtin_convertvector(bitcast<IVec<T>>(u), Vec<T>);
    } else {
        Vec<T> m = splat<Vec<T>>(T(0x1p52));
        return bitcast<Vec<T>>(u | bitcast<UVec<T>>(m)) - m;
    }
}

}  // namespace tarnwick::TW_TARGET
