// exp, log, sqrt, sin, cos, asin, acos: a new one-dimensional array of n
// elements, f(x[i]) each. Full 16-byte blocks get the function's lane
// formula, the last n mod L elements the C math library (sqrt is the IEEE
// square root everywhere), so an element's last bits may depend on whether
// it falls in a block or in the tail. Throws only std::bad_alloc (and the
// element-count refusals of arrays.h).
#pragma once

#include "arrays/arrays.h"
#include "elementwise/unary_kernels.h"

namespace tarnwick {

#define TW_UNARY_KERNEL(fn)                                    \
    template <class T>                                         \
    OutArray<T> fn(InView<T> x) {                              \
        return reading_converted(                              \
            [&] {                                              \
                std::size_t n = element_count(x, #fn);         \
                ResultBuffer<T> out(n);                        \
                TW_DISPATCH(fn##_fill, x.source(), out.data(), n); \
                return std::move(out).array();                 \
            },                                                 \
            x);                                                \
    }
TW_UNARY_KERNEL(exp)
TW_UNARY_KERNEL(log)
TW_UNARY_KERNEL(sqrt)
TW_UNARY_KERNEL(sin)
TW_UNARY_KERNEL(cos)
TW_UNARY_KERNEL(asin)
TW_UNARY_KERNEL(acos)
#undef TW_UNARY_KERNEL

}  // namespace tarnwick
