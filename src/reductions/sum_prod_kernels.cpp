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

// The lanes folded over the count / L full blocks from i = 0, block(i)
// giving the block of elements i .. i + L.
template <class Op, class V, class Block>
V fold_blocks(V a, std::size_t count, Block block) {
    constexpr std::size_t L = sizeof(V) / sizeof(a[0]);
    std::size_t i = 0;
    // Four blocks per iteration, still one dependent step per block.
    for (; i + 4 * L <= count; i += 4 * L) {
        a = Op::apply(a, block(i));
        a = Op::apply(a, block(i + L));
        a = Op::apply(a, block(i + 2 * L));
        a = Op::apply(a, block(i + 3 * L));
    }
    for (; i + L <= count; i += L) a = Op::apply(a, block(i));
    return a;
}

// The blocks of contiguous elements at x; the prefetch runs ahead of the
// hardware prefetcher on long inputs.
template <class Op, class V, class T>
V fold_contiguous(V a, const T* x, std::size_t count) {
    return fold_blocks<Op>(a, count, [x](std::size_t i) {
        if (i % (4 * sizeof(V) / sizeof(T)) == 0) __builtin_prefetch(x + i + 4096 / sizeof(T));
        return load<V>(x + i);
    });
}

// Every other element of the kernel's type (a slice x[::2]) is folded as it
// lies, each block the even lanes of the two vectors at its first element:
// the chain of adds hides those loads, where a conversion into a buffer
// between the chains does not. The last block of the input, whose second
// vector would end one element past the array, takes the odd lanes of the
// two vectors one element earlier (n > L), or its elements one by one.
template <class Op, class V, class T>
V fold_every_other(V a, const T* x, std::size_t full, std::size_t n) {
    constexpr std::size_t L = sizeof(V) / sizeof(T);
    auto lanes = [&]<std::size_t Odd>(const T* p) {
        V lo = load<V>(p), hi = load<V>(p + L);
        if constexpr (L == 4)
            return __builtin_shufflevector(lo, hi, Odd, 2 + Odd, 4 + Odd, 6 + Odd);
        else
            return __builtin_shufflevector(lo, hi, Odd, 2 + Odd);
    };
    std::size_t whole = full == n ? full - L : full;
    a = fold_blocks<Op>(a, whole, [&](std::size_t i) {
        if (i % (4 * L) == 0) __builtin_prefetch(x + 2 * i + 8192 / sizeof(T));
        return lanes.template operator()<0>(x + 2 * i);
    });
    if (whole == full) return a;
    if (whole > 0) return Op::apply(a, lanes.template operator()<1>(x + 2 * whole - 1));
    V b;
    for (std::size_t k = 0; k < L; ++k) b[k] = load(x + 2 * k);
    return Op::apply(a, b);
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
    if (src.dtype == dtype_of<T>() && src.stride == std::ptrdiff_t(2 * sizeof(T))) {
        a = fold_every_other<Op>(a, static_cast<const T*>(src.data), full, n);
    } else {
        in_chunks<kChainChunk<T>>(full, r.plain(), [&](std::size_t i, std::size_t count) {
            a = fold_contiguous<Op>(a, r.read(i, count), count);
        });
    }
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
