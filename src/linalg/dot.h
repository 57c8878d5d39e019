// dot: the CBLAS sdot/ddot value of x and y, one call with unit strides.
// RuntimeError "dot: vectors must have the same length" when the element
// counts differ. norm: the correctly rounded square root, in T, of dot(x, x);
// no rescaling, so sums of squares beyond T's range give inf, below it 0.
// Neither allocates.
#pragma once

#include <cmath>

#include "arrays/arrays.h"
#include "linalg/cblas.h"

namespace tarnwick {

// Counts above the 32-bit BLAS int go to the routine in pieces of 2^30
// elements, whose values are added left to right in T; smaller counts make
// exactly one call.
template <class T>
T blas_dot(const T* x, const T* y, std::size_t n) {
    if (n <= cblas::max_int) return cblas::dot(static_cast<int>(n), x, y);
    constexpr std::size_t piece = std::size_t(1) << 30;
    T acc = T(+0.0);
    for (std::size_t i = 0; i < n; i += piece)
        acc = acc + cblas::dot(static_cast<int>(n - i < piece ? n - i : piece), x + i, y + i);
    return acc;
}

template <class T>
T dot(InArray<T> x, InArray<T> y) {
    std::size_t n = element_count(x, "dot");
    if (element_count(y, "dot") != n) throw std::runtime_error("dot: vectors must have the same length");
    return blas_dot(x.data(), y.data(), n);
}

template <class T>
T norm(InArray<T> x) {
    std::size_t n = element_count(x, "norm");
    return std::sqrt(blas_dot(x.data(), x.data(), n));
}

}  // namespace tarnwick
