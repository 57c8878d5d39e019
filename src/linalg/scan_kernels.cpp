// out[i] = acc after acc = acc op x[i], for i in increasing order, starting
// from +0.0 (sum) or 1.0 (product). One scalar chain rounded to T at every
// step: lanes or reassociation would change the stored prefixes, so the loop
// runs at the latency of one add (or multiply) per element on every target.
#include "linalg/scan_kernels.h"

#include "arrays/chunks.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET {
namespace {

template <ScanOp Op, class T>
T scan_run(const T* x, T* out, std::size_t n, T acc) {
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (Op == ScanOp::sum)
            acc = acc + load(x + i);
        else
            acc = acc * load(x + i);
        out[i] = acc;
    }
    return acc;
}

template <ScanOp Op, class T>
void scan_loop(const Source& x, T* out, std::size_t n) {
    T acc = Op == ScanOp::sum ? T(+0.0) : T(1.0);
    Reader<T, kChainChunk<T>> r(x);
    in_chunks<kChainChunk<T>>(n, r.plain(), [&](std::size_t i, std::size_t count) {
        acc = scan_run<Op>(r.read(i, count), out + i, count, acc);
    });
}

template <class T>
void dispatch_op(ScanOp op, const Source& x, T* out, std::size_t n) {
    switch (op) {
        case ScanOp::sum: return scan_loop<ScanOp::sum>(x, out, n);
        case ScanOp::prod: return scan_loop<ScanOp::prod>(x, out, n);
    }
}

}  // namespace

void scan(ScanOp op, const SourceOf<float>& x, float* out, std::size_t n) {
    dispatch_op(op, x, out, n);
}
void scan(ScanOp op, const SourceOf<double>& x, double* out, std::size_t n) {
    dispatch_op(op, x, out, n);
}

}  // namespace tarnwick::TW_TARGET
