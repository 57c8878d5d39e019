// reduce_min, reduce_max: n = 1 returns x[0] as stored; float n = 2, 3 keep
// x[0] and take each later x[i] that is strictly better; otherwise 16-byte
// lane k starts at x[k] and takes the later full-block elements of its lane by
// IEEE minNum / maxNum, the lanes combine NaN-propagating with -0.0 < +0.0,
// and the tail follows by strict comparison. A NaN from the lane stages is the
// default quiet NaN. Empty input throws "<name>: zero-length input".
#pragma once

#include "arrays/arrays.h"
#include "reductions/reduction_kernels.h"

namespace tarnwick {

template <class T>
T reduce_min(InView<T> x) {
    return reading_converted([&] { return TW_DISPATCH(lane_min, x.source(), nonempty_count(x, "reduce_min")); }, x);
}

template <class T>
T reduce_max(InView<T> x) {
    return reading_converted([&] { return TW_DISPATCH(lane_max, x.source(), nonempty_count(x, "reduce_max")); }, x);
}

}  // namespace tarnwick
