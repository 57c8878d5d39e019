// acc = +0.0, then acc = acc + a[i] for the d diagonal elements in order,
// each addition rounded to T: one scalar chain, identical on every target.
#include "linalg/trace_kernels.h"

#include "arrays/chunks.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET {
namespace {

template <class T>
T diagonal_loop(const SourceOf<T>& a, std::size_t d) {
    T acc = T(+0.0);
    if (a.dtype == dtype_of<T>()) {
        // Read where they lie: the chain hides the loads.
        const char* p = static_cast<const char*>(a.data);
        for (std::size_t i = 0; i < d; ++i)
            acc = acc + load(reinterpret_cast<const T*>(p + std::ptrdiff_t(i) * a.stride));
        return acc;
    }
    Reader<T, kChainChunk<T>> r(a);
    in_chunks<kChainChunk<T>>(d, false, [&](std::size_t start, std::size_t count) {
        const T* x = r.read(start, count);
        for (std::size_t i = 0; i < count; ++i) acc = acc + load(x + i);
    });
    return acc;
}

}  // namespace

float diagonal_sum(const SourceOf<float>& a, std::size_t d) { return diagonal_loop(a, d); }
double diagonal_sum(const SourceOf<double>& a, std::size_t d) { return diagonal_loop(a, d); }

}  // namespace tarnwick::TW_TARGET
