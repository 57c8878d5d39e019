// reduce_any: some element is non-zero (false for empty input). reduce_all:
// no element is zero (true for empty input). +0.0 and -0.0 are zero; NaN and
// the infinities are not. The scan stops at the first deciding element.
#pragma once

#include "arrays/arrays.h"
#include "reductions/reduction_kernels.h"

namespace tarnwick {

template <class T>
bool reduce_any(InView<T> x) {
    return reading_converted([&] { return TW_DISPATCH(any_nonzero, x.source(), element_count(x, "reduce_any")); }, x);
}

template <class T>
bool reduce_all(InView<T> x) {
    return reading_converted([&] { return TW_DISPATCH(all_nonzero, x.source(), element_count(x, "reduce_all")); }, x);
}

}  // namespace tarnwick
