// reduce_mean: reduce_sum / n. reduce_var: the mean, then acc = fma(d, d, acc)
// with d = x[i] - mean for i = 0 .. n - 1 in order from +0.0, divided by n
// (population variance). reduce_std: the rounded square root of the variance.
// n is rounded to T. All three fail on empty input with the sum's message;
// their other refusals name the function called.
#pragma once

#include <cmath>

#include "reductions/sum_prod.h"

namespace tarnwick {

template <class T>
T mean_of(const InView<T>& x, std::size_t n) {
    return TW_DISPATCH(lane_sum, x.source(), n) / static_cast<T>(n);
}

// Reads x twice, converting it each time.
template <class T>
T variance_of(InView<T>& x, const char* op) {
    return reading_converted(
        [&] {
            std::size_t n = nonempty_count(x, op, "reduce_sum");
            return TW_DISPATCH(squared_deviations, x.source(), n, mean_of(x, n)) / static_cast<T>(n);
        },
        x);
}

template <class T>
T reduce_mean(InView<T> x) {
    return reading_converted([&] { return mean_of(x, nonempty_count(x, "reduce_mean", "reduce_sum")); }, x);
}

template <class T>
T reduce_var(InView<T> x) {
    return variance_of(x, "reduce_var");
}

template <class T>
T reduce_std(InView<T> x) {
    return std::sqrt(variance_of(x, "reduce_std"));
}

}  // namespace tarnwick
