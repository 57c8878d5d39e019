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

template <BinaryOp Op, bool Streaming, class T>
void binary_run(const T* x, const T* y, T* out, std::size_t n) {
    using V = typename VecOf<T, kStreamVecBytes>::type;
    constexpr std::size_t W = kStreamVecBytes / sizeof(T);
    auto put = [](T* p, V v) {
        if constexpr (Streaming) store_streaming(p, v);
        else store(p, v);
    };
    std::size_t i = 0;
    for (; i + 4 * W <= n; i += 4 * W) {
        V r0 = apply<Op>(load<V>(x + i), load<V>(y + i));
        V r1 = apply<Op>(load<V>(x + i + W), load<V>(y + i + W));
        V r2 = apply<Op>(load<V>(x + i + 2 * W), load<V>(y + i + 2 * W));
        V r3 = apply<Op>(load<V>(x + i + 3 * W), load<V>(y + i + 3 * W));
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
    for (; i + W <= n; i += W) put(out + i, apply<Op>(load<V>(x + i), load<V>(y + i)));
    for (; i < n; ++i) out[i] = apply<Op>(load(x + i), load(y + i));
}

template <BinaryOp Op, bool Streaming, class T>
void binary_loop(const Source& x, const Source& y, T* out, std::size_t n) {
    Reader<T, kPairChunk<T>> rx(x), ry(y);
    in_chunks<kPairChunk<T>>(n, rx.plain() && ry.plain(), [&](std::size_t i, std::size_t count) {
        binary_run<Op, Streaming>(rx.read(i, count), ry.read(i, count), out + i, count);
    });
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
