// out[i] = x[i] op y[i], one IEEE operation per element. The values do not
// depend on the blocking, so each target uses the vectors that run fastest.
#include "elementwise/arithmetic_kernels.h"

#include "arrays/chunks.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET {
namespace {

template <BinaryOp Op, class V>
inline V apply(V a, V b) {
    if constexpr (Op == BinaryOp::add) return a + b;
    if constexpr (Op == BinaryOp::sub) return a - b;
    if constexpr (Op == BinaryOp::mul) return a * b;
    if constexpr (Op == BinaryOp::div) return a / b;
}

// x and y: readers of the arguments (chunks.h). Returns whether one of
// their conversions signalled. Kept out of line: inlined, the loops of all
// reader pairs in one function overran GCC's inlining limits and left calls
// to the readers inside them.
template <BinaryOp Op, bool Streaming, class T, class X, class Y>
[[gnu::noinline]] bool binary_run(X x, Y y, T* out, std::size_t n) {
    using V = typename VecOf<T, kStreamVecBytes>::type;
    constexpr std::size_t W = kStreamVecBytes / sizeof(T);
    constexpr std::size_t reach = X::reach > Y::reach ? X::reach : Y::reach;
    auto put = [](T* p, V v) {
        if constexpr (Streaming) store_streaming(p, v);
        else store(p, v);
    };
    auto at = [&](std::size_t i) { return apply<Op>(x.template vec<V>(i), y.template vec<V>(i)); };
    std::size_t i = 0;
    // Readers that gather every other element run one vector per step:
    // unrolled four times, the strided float64 add at 65,536 ran 15-30%
    // slower.
    for (; reach == 0 && i + 4 * W <= n; i += 4 * W) {
        V r0 = at(i), r1 = at(i + W), r2 = at(i + 2 * W), r3 = at(i + 3 * W);
        if constexpr (Streaming) {
            // 4 W elements are 128 bytes: i steps from line to line.
            store_streaming_line(out + i, r0, r1);
            store_streaming_line(out + i + 2 * W, r2, r3);
        } else {
            store(out + i, r0);
            store(out + i + W, r1);
            store(out + i + 2 * W, r2);
            store(out + i + 3 * W, r3);
        }
    }
    for (; i + W + reach <= n; i += W) put(out + i, at(i));
    // The last vector ends at n, over the one before (whose elements get the
    // same values again); stored plainly, as it is not aligned.
    constexpr std::size_t before = X::before > Y::before ? X::before : Y::before;
    if (i < n && n >= W + before) {
        store(out + n - W, apply<Op>(x.template last<V>(n - W), y.template last<V>(n - W)));
        i = n;
    }
    // Shorter than a vector: kept a loop, as GCC's complete peeling of it took
    // a third of this file's code.
#pragma GCC unroll 1
    for (; i < n; ++i) out[i] = apply<Op>(x.at(i), y.at(i));
    return x.signalled() || y.signalled();
}

// Arguments that lie as plain elements or every other float are read where
// they lie, in one run; any other pair is converted chunk by chunk.
template <BinaryOp Op, bool Streaming, class T>
void binary_loop(const Source& x, const Source& y, T* out, std::size_t n) {
    bool in_place = read_in_place<T>(x, y, [&](auto a, auto b) { return binary_run<Op, Streaming>(a, b, out, n); });
    if (!in_place) {
        Reader<T, kPairChunk<T>> rx(x), ry(y);
        in_chunks<kPairChunk<T>>(n, false, [&](std::size_t i, std::size_t count) {
            binary_run<Op, Streaming>(Adjacent<T>{rx.read(i, count)}, Adjacent<T>{ry.read(i, count)}, out + i, count);
        });
    }
    if constexpr (Streaming) streaming_fence();
}

// out is 64-byte aligned, as streaming stores need (chunks start at
// multiples of 4 KiB).
template <BinaryOp Op, class T>
void binary_loop(const Source& x, const Source& y, T* out, std::size_t n) {
    if (n * sizeof(T) >= kStreamingBytes) binary_loop<Op, true>(x, y, out, n);
    else binary_loop<Op, false>(x, y, out, n);
}

template <class T>
void dispatch_op(BinaryOp op, const Source& x, const Source& y, T* out, std::size_t n) {
    switch (op) {
        case BinaryOp::add: return binary_loop<BinaryOp::add>(x, y, out, n);
        case BinaryOp::sub: return binary_loop<BinaryOp::sub>(x, y, out, n);
        case BinaryOp::mul: return binary_loop<BinaryOp::mul>(x, y, out, n);
        case BinaryOp::div: return binary_loop<BinaryOp::div>(x, y, out, n);
    }
}

}  // namespace

void binary(BinaryOp op, const SourceOf<float>& x, const SourceOf<float>& y, float* out, std::size_t n) {
    dispatch_op(op, x, y, out, n);
}
void binary(BinaryOp op, const SourceOf<double>& x, const SourceOf<double>& y, double* out, std::size_t n) {
    dispatch_op(op, x, y, out, n);
}

}  // namespace tarnwick::TW_TARGET
