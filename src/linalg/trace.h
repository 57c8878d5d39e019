// trace: the sum of the d = min(rows, cols) diagonal elements, added strictly
// left to right in T from +0.0; +0.0 when d is 0. No BLAS is involved, so no
// extent is limited. Throws nothing of its own.
#pragma once

#include "arrays/arrays.h"
#include "linalg/trace_kernels.h"

namespace tarnwick {

// The diagonal is read where it lies, at any row and column strides, and
// converted as it is read from another dtype; a conversion NumPy's cast could
// report an error on is never read so (the cast checks the whole matrix), so
// none is met here.
template <class T>
T trace(InMatrixView<T> a) {
    require_readable(a, "trace");
    std::size_t rows = a.shape(0), cols = a.shape(1);
    std::size_t d = rows < cols ? rows : cols;
    if (d == 0) return T(+0.0);
    return TW_DISPATCH(diagonal_sum, a.diagonal(), d);
}

}  // namespace tarnwick
