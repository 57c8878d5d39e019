// cumsum, cumprod: a one-dimensional result of n elements whose element i is
// the sum (product) of x[0..i], accumulated strictly left to right in T from
// +0.0 (1.0). The buffer is allocated before any element is read; the only
// failure is MemoryError.
#pragma once

#include "arrays/arrays.h"
#include "linalg/scan_kernels.h"

namespace tarnwick {

template <ScanOp Op, class T>
OutArray<T> scan_op(InView<T> x, const char* name) {
    return reading_converted(
        [&] {
            std::size_t n = element_count(x, name);
            ResultBuffer<T> out(n);
            TW_DISPATCH(scan, Op, x.source(), out.data(), n);
            return std::move(out).array();
        },
        x);
}

template <class T>
OutArray<T> cumsum(InView<T> x) {
    return scan_op<ScanOp::sum>(x, "cumsum");
}
template <class T>
OutArray<T> cumprod(InView<T> x) {
    return scan_op<ScanOp::prod>(x, "cumprod");
}

}  // namespace tarnwick
