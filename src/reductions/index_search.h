// argmax, argmin: the index a left-to-right scan from x[0] ends on when it
// moves only to a strictly greater (smaller) element: the first occurrence of
// the extreme value, never a NaN, 0 when x[0] is NaN. Empty input throws
// "<name>: zero-length input".
#pragma once

#include "arrays/arrays.h"
#include "reductions/reduction_kernels.h"

namespace tarnwick {

template <class T>
std::size_t argmax(InView<T> x) {
    return reading_converted([&] { return TW_DISPATCH(first_max_index, x.source(), nonempty_count(x, "argmax")); }, x);
}

template <class T>
std::size_t argmin(InView<T> x) {
    return reading_converted([&] { return TW_DISPATCH(first_min_index, x.source(), nonempty_count(x, "argmin")); }, x);
}

}  // namespace tarnwick
