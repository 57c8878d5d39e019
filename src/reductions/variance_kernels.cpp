// The deviation pass of the variance: acc = fma(x[i] - mean, x[i] - mean, acc)
// for i = 0, 1, ..., n - 1, one element at a time from acc = +0.0. It is one
// dependent chain of fused multiply-adds, so its speed is one fma latency per
// element; the subtractions run ahead of it. Where the fma is emulated
// (x86-64 without the instruction, as in simd/fma.h) the chain takes one add
// per element and proves the steps beside it (square_chain.h).
#include "reductions/reduction_kernels.h"

#include "arrays/chunks.h"
#include "simd/fma.h"
#if defined(TW_EMULATED_FMA)
#include "reductions/square_chain.h"
#endif

namespace tarnwick::TW_TARGET {
namespace {

template <class T>
T deviation_chain(const SourceOf<T>& src, std::size_t n, T mean) {
    T acc = T(0);
    Reader<T, kChainChunk<T>> r(src);
    in_chunks<kChainChunk<T>>(n, r.plain(), [&](std::size_t start, std::size_t count) {
        const T* x = r.read(start, count);
#if defined(TW_EMULATED_FMA)
        acc = square_chain::chain(x, count, mean, acc);
#else
        for (std::size_t i = 0; i < count; ++i) {
            T d = load(x + i) - mean;
            acc = fma(d, d, acc);
        }
#endif
    });
    return acc;
}

}  // namespace

float squared_deviations(const SourceOf<float>& x, std::size_t n, float mean) { return deviation_chain(x, n, mean); }
double squared_deviations(const SourceOf<double>& x, std::size_t n, double mean) {
    return deviation_chain(x, n, mean);
}

}  // namespace tarnwick::TW_TARGET
