// The conversion of one source element or vector to a kernel's type, as
// NumPy's astype converts it, and whether it may raise a floating-point error
// NumPy reports: shared by the chunk conversion (convert_kernels.cpp) and the
// kernels that convert as they read (chunks.h). Kernel sources only
// (compiled once per target).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "simd/vec.h"

namespace tarnwick::TW_TARGET {

struct Half {
    std::uint16_t bits;
};
struct Bool {
    std::uint8_t byte;
};

// A float16 value as float, exactly; a NaN keeps its payload.
inline float half_value(std::uint16_t h) {
    std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16, e = (h >> 10) & 0x1fu, m = h & 0x3ffu;
    if (e == 0)  // zero or subnormal: m * 2^-24, exact in float
        return __builtin_bit_cast(float, sign | __builtin_bit_cast(std::uint32_t, float(m) * 0x1p-24f));
    std::uint32_t exponent = e == 0x1f ? 0xffu : e + 112;
    return __builtin_bit_cast(float, sign | exponent << 23 | m << 13);
}

template <class T, class S>
inline T value_of(S s) {
    if constexpr (std::is_same_v<S, Half>)
        return T(half_value(s.bits));
    else if constexpr (std::is_same_v<S, Bool>)
        return T(s.byte != 0);
    else
        return T(s);
}

// Whether converting s (its bits u, a scalar or a vector of them) to T may
// raise a floating-point error NumPy reports; non-zero lanes where it may.
template <class T, class S, class U>
inline auto signals(U u) {
    if constexpr (std::is_same_v<S, double> && std::is_same_v<T, float>) {
        // 0 < |s| < FLT_MIN, or |s| > FLT_MAX up to the signalling NaNs
        // (infinities too: two comparisons, and NumPy's cast decides).
        constexpr std::uint64_t kMin = 0x3810000000000000u, kAboveMax = 0x47efffffe0000001u;
        constexpr std::uint64_t kQuietNan = 0x7ff8000000000000u;
        U m = u & 0x7fffffffffffffffu;
        return ((m - 1) < (kMin - 1)) | ((m - kAboveMax) < (kQuietNan - kAboveMax));
    } else if constexpr (std::is_same_v<S, float> && std::is_same_v<T, double>) {
        U m = u & 0x7fffffffu;
        return (m > 0x7f800000u) & ((m & (1u << 22)) == 0);
    } else if constexpr (std::is_same_v<S, Half>) {
        U m = u & 0x7fffu;
        return (m > 0x7c00u) & ((m & (1u << 9)) == 0);
    } else {
        return u != u;  // never
    }
}

template <class S>
struct Bits {
    using type = std::conditional_t<sizeof(S) == 8, std::uint64_t,
                                    std::conditional_t<sizeof(S) == 4, std::uint32_t,
                                                       std::conditional_t<sizeof(S) == 2, std::uint16_t, std::uint8_t>>>;
};

template <class T, class S>
inline bool convert_one(const char* p, T* out) {
    S s = load<S>(p);
    *out = value_of<T>(s);
    return signals<T, S>(__builtin_bit_cast(typename Bits<S>::type, s));
}

// The N elements at every other position from p: two whole vectors, the
// even lanes taken (Odd: the odd lanes). Reads the elements in between,
// inside the array's span.
template <class VS, std::size_t N, std::size_t Odd = 0>
inline VS load_every_other(const char* p) {
    VS a = load<VS>(p), b = load<VS>(p + sizeof(VS));
    return [&]<std::size_t... K>(std::index_sequence<K...>) {
        return __builtin_shufflevector(a, b, (2 * K + Odd)...);
    }(std::make_index_sequence<N>());
}

}  // namespace tarnwick::TW_TARGET
