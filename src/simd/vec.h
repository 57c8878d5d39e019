// The vector layer of one instruction set. Only kernel sources include it;
// they are compiled once per target with TW_TARGET naming the target, so every
// inline function here lives in that target's own namespace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/intrinsics.h"

#ifndef TW_TARGET
#error "kernel sources are compiled once per target: define TW_TARGET"
#endif

namespace tarnwick::TW_TARGET {

#if defined(__AVX512F__)
inline constexpr std::size_t kVecBytes = 64;
#elif defined(__AVX2__)
inline constexpr std::size_t kVecBytes = 32;
#else
inline constexpr std::size_t kVecBytes = 16;
#endif

template <class T>
struct BitsOf;
template <>
struct BitsOf<float> {
    using Int = std::int32_t;
    using Uint = std::uint32_t;
};
template <>
struct BitsOf<double> {
    using Int = std::int64_t;
    using Uint = std::uint64_t;
};

template <class T, std::size_t Bytes = kVecBytes>
struct VecOf {
    typedef T type __attribute__((vector_size(Bytes)));
};

// Vec<T>: the widest vector of the target. IVec/UVec: its lanes as signed and
// unsigned integers of the same width (comparisons yield IVec masks of 0 / -1).
template <class T>
using Vec = typename VecOf<T>::type;
template <class T>
using IVec = typename VecOf<typename BitsOf<T>::Int>::type;
template <class T>
using UVec = typename VecOf<typename BitsOf<T>::Uint>::type;

template <class T>
inline constexpr std::size_t kLanes = kVecBytes / sizeof(T);

// The vector size of the kernels bound by loads, stores or the divider and
// square root unit (arithmetic, sqrt): on AVX-512 two 32-byte vectors
// measured faster than one 64-byte vector (line-split loads of inputs that
// are not 64-byte aligned, and a 64-byte sqrt slower per element).
inline constexpr std::size_t kStreamVecBytes = kVecBytes > 32 ? 32 : kVecBytes;

template <class To, class From>
inline To bitcast(From v) {
    return __builtin_bit_cast(To, v);
}

// Unaligned loads and stores: inputs may start anywhere, even off their
// element size (a NumPy view at a byte offset is read in place).
template <class V, class T>
inline V load(const T* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
// One element, as every scalar read of an input is written: a plain move.
template <class T>
inline T load(const T* p) {
    return load<T, T>(p);
}
template <class V, class T>
inline void store(T* p, V v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// Results too large for the caches are written around them: no read for
// ownership of each line, a third less memory traffic. p is aligned to the
// vector size.
template <class V, class T>
inline void store_streaming(T* p, V v) {
#if defined(__AVX512F__)
    if constexpr (sizeof(V) == 64) return _mm512_stream_si512(reinterpret_cast<__m512i*>(p), bitcast<__m512i>(v));
#endif
#if defined(__AVX__)
    if constexpr (sizeof(V) == 32) return _mm256_stream_si256(reinterpret_cast<__m256i*>(p), bitcast<__m256i>(v));
#endif
#if defined(__x86_64__)
    if constexpr (sizeof(V) == 16) return _mm_stream_si128(reinterpret_cast<__m128i*>(p), bitcast<__m128i>(v));
#endif
    store(p, v);
}

// Two vectors of half a line each, lo then hi, written around the caches as
// one 64-byte line where the target has whole-line streaming stores (p is
// 64-byte aligned): on Skylake-SP these stream 8-12% faster than two halves.
template <class V, class T>
inline void store_streaming_line(T* p, V lo, V hi) {
#if defined(__AVX512F__)
    if constexpr (sizeof(V) == 32) {
        __m512i line = _mm512_inserti64x4(_mm512_castsi256_si512(bitcast<__m256i>(lo)), bitcast<__m256i>(hi), 1);
        return _mm512_stream_si512(reinterpret_cast<__m512i*>(p), line);
    }
#endif
    store_streaming(p, lo);
    store_streaming(p + sizeof(V) / sizeof(T), hi);
}

// Orders streaming stores before whatever the caller does next.
inline void streaming_fence() {
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

// Above this many bytes a result is written with streaming stores.
inline constexpr std::size_t kStreamingBytes = std::size_t(8) << 20;

template <class V, class T>
inline V splat(T x) {
    V v;
    for (std::size_t i = 0; i < sizeof v / sizeof x; ++i) v[i] = x;
    return v;
}

}  // namespace tarnwick::TW_TARGET
