// The block-and-tail frame of the one-argument functions, written once.
// Full 16-byte blocks (4 floats, 2 doubles) from the start of the array get
// the lane formula; the 0 to L - 1 elements after the last full block get the
// tail function (the math library), one call each, stored unchanged.
//
// A formula is a struct with `static V lanes(V)`, computing every lane of a
// vector (the target's widest unless the kernel names a size) from that lane
// alone, and
// `static T tail(T)`. Because lanes never interact, a target whose vector
// holds several blocks computes them together with the same bits.
//
// A formula whose steps form one long dependent chain may also split it in
// two, `static S stage1(V)` and `static V stage2(const S&)` with
// lanes(x) = stage2(stage1(x)); where two vectors are in flight the frame
// then starts the next two (stage 1) before finishing the current two
// (stage 2), so the core works on four vectors' chains at once. Each vector
// still runs exactly the steps of lanes(x): the same bits.
#pragma once

#include <concepts>
#include <cstddef>

#include "arrays/chunks.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET {

inline constexpr std::size_t kBlockBytes = 16;

// Independent vectors per iteration: with 32 registers, AVX-512 keeps two
// formulas in flight without spilling; with 16, AVX2 does not gain. Where the
// fma is emulated (x86-64 without it), each one is a long dependent sequence
// of SSE2 operations, and two formulas in flight pay for their spills.
#if defined(__x86_64__) && !defined(__FMA__)
inline constexpr std::size_t kInterleave = 2;
#else
inline constexpr std::size_t kInterleave = kVecBytes == 64 ? 2 : 1;
#endif

template <class Formula, class V>
concept Staged = requires(V v) {
    { Formula::stage2(Formula::stage1(v)) } -> std::same_as<V>;
};

// A formula may also compute two vectors at once, `static Pair<V>
// lanes_pair(V, V)` with the results of lanes on each; where two vectors are
// in flight and the frame does not stage them, it takes that instead.
template <class V>
struct Pair {
    V first, second;
};

template <class Formula, class V>
concept Paired = requires(V v) {
    { Formula::lanes_pair(v, v) } -> std::same_as<Pair<V>>;
};

template <class Formula, std::size_t Bytes, bool Streaming, class T>
void unary_run(const T* x, T* out, std::size_t n) {
    using V = typename VecOf<T, Bytes>::type;
    // Where the target streams whole lines, half-line vectors go in pairs.
    constexpr bool lines = Streaming && Bytes == 32 && kVecBytes == 64;
    constexpr std::size_t W = Bytes / sizeof(T);
    constexpr std::size_t K = Bytes == 64 || Bytes == kVecBytes ? kInterleave : lines ? 2 : 1;
    constexpr std::size_t L = kBlockBytes / sizeof(T);
    static_assert(W % L == 0);
    auto put = [](T* p, V v) {
        if constexpr (Streaming) store_streaming(p, v);
        else store(p, v);
    };
    std::size_t i = 0;
    if constexpr (Bytes == 64 && K == 2 && Staged<Formula, V>) {
        // Named states, not an array: GCC keeps an array of them in memory.
        if (n >= 2 * W) {
            auto a = Formula::stage1(load<V>(x)), b = Formula::stage1(load<V>(x + W));
            for (i = 2 * W; i + 2 * W <= n; i += 2 * W) {
                auto c = Formula::stage1(load<V>(x + i)), d = Formula::stage1(load<V>(x + i + W));
                put(out + i - 2 * W, Formula::stage2(a));
                put(out + i - W, Formula::stage2(b));
                a = c;
                b = d;
            }
            put(out + i - 2 * W, Formula::stage2(a));
            put(out + i - W, Formula::stage2(b));
        }
    } else if constexpr (K == 2 && Paired<Formula, V>) {
        for (; i + 2 * W <= n; i += 2 * W) {
            Pair<V> r = Formula::lanes_pair(load<V>(x + i), load<V>(x + i + W));
            put(out + i, r.first);
            put(out + i + W, r.second);
        }
    }
    for (; i + K * W <= n; i += K * W) {
        V r[K];
        for (std::size_t k = 0; k < K; ++k) r[k] = Formula::lanes(load<V>(x + i + k * W));
        if constexpr (lines) store_streaming_line(out + i, r[0], r[1]);
        else for (std::size_t k = 0; k < K; ++k) put(out + i + k * W, r[k]);
    }
    for (; i + W <= n; i += W) put(out + i, Formula::lanes(load<V>(x + i)));
    if constexpr (W > L) {
        // The full blocks left over, together in one vector; its unused lanes
        // repeat the first element and are not stored.
        std::size_t blocks_end = n - n % L;
        if (i < blocks_end) {
            V v = splat<V>(load(x + i));
            __builtin_memcpy(&v, x + i, (blocks_end - i) * sizeof(T));
            V r = Formula::lanes(v);
            __builtin_memcpy(out + i, &r, (blocks_end - i) * sizeof(T));
            i = blocks_end;
        }
    }
    for (; i < n; ++i) out[i] = Formula::tail(load(x + i));
}

// A converted source runs the frame chunk by chunk; a chunk holds whole
// vectors of blocks, so only the last one has leftover blocks or a tail.
template <class Formula, std::size_t Bytes, bool Streaming, class T>
void unary_frame(const Source& x, T* out, std::size_t n) {
    Reader<T> r(x);
    static_assert(Reader<T>::chunk % (2 * Bytes / sizeof(T)) == 0);
    in_chunks<Reader<T>::chunk>(n, r.plain(), [&](std::size_t i, std::size_t count) {
        unary_run<Formula, Bytes, Streaming>(r.read(i, count), out + i, count);
    });
    if constexpr (Streaming) streaming_fence();
}

// out is 64-byte aligned, as streaming stores need; results too large for the
// caches are written around them.
template <class Formula, std::size_t Bytes = kVecBytes, class T>
void unary_frame(const Source& x, T* out, std::size_t n) {
    if (n * sizeof(T) >= kStreamingBytes) unary_frame<Formula, Bytes, true>(x, out, n);
    else unary_frame<Formula, Bytes, false>(x, out, n);
}

}  // namespace tarnwick::TW_TARGET
