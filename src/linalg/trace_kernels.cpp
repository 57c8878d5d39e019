// acc = +0.0, then acc = acc + a[i * stride] for i = 0 .. d-1 in that order,
// each addition rounded to T: one scalar chain, identical on every target.
#include "linalg/trace_kernels.h"

#include "simd/vec.h"

namespace tarnwick::TW_TARGET {
namespace {

template <class T>
T diagonal_loop(const T* a, std::size_t d, std::size_t stride) {
    T acc = T(+0.0);
    for (std::size_t i = 0; i < d; ++i) acc = acc + load(a + i * stride);
    return acc;
}

}  // namespace

float diagonal_sum(const float* a, std::size_t d, std::size_t stride) {
    return diagonal_loop(a, d, stride);
}
double diagonal_sum(const double* a, std::size_t d, std::size_t stride) {
    return diagonal_loop(a, d, stride);
}

}  // namespace tarnwick::TW_TARGET
