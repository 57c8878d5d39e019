// reduce_sum, reduce_prod: lane k (of L = 4 float or 2 double lanes) folds
// x[k], x[k + L], ... over the full blocks from +0.0 (sum) or 1.0 (product),
// the lanes combine pairwise, ((a0 op a1) op (a2 op a3)) or (a0 op a1), and the
// tail elements follow one at a time. n = 1 returns x[0] as stored; n < L
// folds left to right. Empty input throws "<name>: zero-length input".
#pragma once

#include "arrays/arrays.h"
#include "reductions/reduction_kernels.h"

namespace tarnwick {

template <class T>
T reduce_sum(InView<T> x) {
    return reading_converted([&] { return TW_DISPATCH(lane_sum, x.source(), nonempty_count(x, "reduce_sum")); }, x);
}

template <class T>
T reduce_prod(InView<T> x) {
    return reading_converted([&] { return TW_DISPATCH(lane_prod, x.source(), nonempty_count(x, "reduce_prod")); }, x);
}

}  // namespace tarnwick
