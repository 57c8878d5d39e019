// Sum and product in their fixed lane order: lane k of a 16-byte vector
// accumulates x[k], x[k + L], ... over the full blocks, the lanes are combined
// pairwise, then the tail is folded in one element at a time. Each lane is one
// sequential chain, so the vector is exactly 16 bytes on every target; the
// only freedom is in keeping the chain fed (unrolled loads, prefetch).
#include "reductions/reduction_kernels.h"

#include "arrays/chunks.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET {
namespace {

struct Add {
    template <class V>
    static V apply(V a, V b) {
        return a + b;
    }
    static constexpr int identity = 0;
};
struct Mul {
    template <class V>
    static V apply(V a, V b) {
        return a * b;
    }
    static constexpr int identity = 1;
};

// The lanes folded over the count / L full blocks at x.
template <class Op, class V, class T>
V fold_blocks(V a, const T* x, std::size_t count) {
    constexpr std::size_t L = 16 / sizeof(T);
    std::size_t i = 0;
    // Four blocks per iteration, still one dependent step per block; the
    // prefetch runs ahead of the hardware prefetcher on long inputs.
    for (; i + 4 * L <= count; i += 4 * L) {
        __builtin_prefetch(x + i + 4096 / sizeof(T));
        a = Op::apply(a, load<V>(x + i));
        a = Op::apply(a, load<V>(x + i + L));
        a = Op::apply(a, load<V>(x + i + 2 * L));
        a = Op::apply(a, load<V>(x + i + 3 * L));
    }
    for (; i + L <= count; i += L) a = Op::apply(a, load<V>(x + i));
    return a;
}

template <class Op, class T>
T lane_fold(const SourceOf<T>& src, std::size_t n) {
    using V = typename VecOf<T, 16>::type;
    constexpr std::size_t L = 16 / sizeof(T);
    Reader<T, kChainChunk<T>> r(src);
    if (n < L) {
        const T* x = r.read(0, n);
        if (n == 1) return load(x);
        T s = T(Op::identity);
        for (std::size_t i = 0; i < n; ++i) s = Op::apply(s, load(x + i));
        return s;
    }
    V a = splat<V>(T(Op::identity));
    std::size_t full = n - n % L;
    in_chunks<kChainChunk<T>>(full, r.plain(), [&](std::size_t i, std::size_t count) {
        a = fold_blocks<Op>(a, r.read(i, count), count);
    });
    T s;
    if constexpr (L == 4)
        s = Op::apply(Op::apply(a[0], a[1]), Op::apply(a[2], a[3]));
    else
        s = Op::apply(a[0], a[1]);
    const T* tail = r.read(full, n - full);
    for (std::size_t i = 0; i < n - full; ++i) s = Op::apply(s, load(tail + i));
    return s;
}

}  // namespace

float lane_sum(const SourceOf<float>& x, std::size_t n) { return lane_fold<Add>(x, n); }
double lane_sum(const SourceOf<double>& x, std::size_t n) { return lane_fold<Add>(x, n); }
float lane_prod(const SourceOf<float>& x, std::size_t n) { return lane_fold<Mul>(x, n); }
double lane_prod(const SourceOf<double>& x, std::size_t n) { return lane_fold<Mul>(x, n); }

}  // namespace tarnwick::TW_TARGET
