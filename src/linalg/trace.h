// trace: the sum of the d = min(rows, cols) diagonal elements, added strictly
// left to right in T from +0.0; +0.0 when d is 0. No BLAS is involved, so no
// extent is limited. Throws nothing of its own.
#pragma once

#include "arrays/arrays.h"
#include "linalg/trace_kernels.h"

namespace tarnwick {

template <class T>
T trace(InMatrix<T> a) {
    require_readable(a, "trace");
    std::size_t rows = a.shape(0), cols = a.shape(1);
    std::size_t d = rows < cols ? rows : cols;
    if (d == 0) return T(+0.0);
    // Element (i, i) of the gap-free rows lies cols + 1 elements after (i-1, i-1).
    return TW_DISPATCH(diagonal_sum, a.data(), d, cols + 1);
}

}  // namespace tarnwick
