// The deviation pass of the variance: acc = fma(x[i] - mean, x[i] - mean, acc)
// for i = 0, 1, ..., n - 1, one element at a time from acc = +0.0. It is one
// dependent chain of fused multiply-adds, so its speed is one fma latency per
// element; the subtractions run ahead of it.
#include "reductions/reduction_kernels.h"

#include "arrays/chunks.h"
#include "simd/fma.h"

namespace tarnwick::TW_TARGET {
namespace {

template <class T>
T deviation_chain(const SourceOf<T>& src, std::size_t n, T mean) {
    T acc = T(0);
    Reader<T, kChainChunk<T>> r(src);
    in_chunks<kChainChunk<T>>(n, r.plain(), [&](std::size_t start, std::size_t count) {
        const T* x = r.read(start, count);
        for (std::size_t i = 0; i < count; ++i) {
            T d = load(x + i) - mean;
            acc = fma(d, d, acc);
        }
    });
    return acc;
}

}  // namespace

float squared_deviations(const SourceOf<float>& x, std::size_t n, float mean) { return deviation_chain(x, n, mean); }
double squared_deviations(const SourceOf<double>& x, std::size_t n, double mean) {
    return deviation_chain(x, n, mean);
}

}  // namespace tarnwick::TW_TARGET
