// reduce_mean: reduce_sum / n. reduce_var: the mean, then acc = fma(d, d, acc)
// with d = x[i] - mean for i = 0 .. n - 1 in order from +0.0, divided by n
// (population variance). reduce_std: the rounded square root of the variance.
// n is rounded to T. All three fail on empty input with the sum's message.
#pragma once

#include <cmath>

#include "reductions/sum_prod.h"

namespace tarnwick {

template <class T>
T reduce_mean(InArray<T> x) {
    T s = reduce_sum<T>(x);
    return s / static_cast<T>(element_count(x, "reduce_mean"));
}

template <class T>
T reduce_var(InArray<T> x) {
    T m = reduce_mean<T>(x);
    std::size_t n = element_count(x, "reduce_var");
    return TW_DISPATCH(squared_deviations, x.data(), n, m) / static_cast<T>(n);
}

template <class T>
T reduce_std(InArray<T> x) {
    return std::sqrt(reduce_var<T>(x));
}

}  // namespace tarnwick
