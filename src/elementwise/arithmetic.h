// add, sub, mul, div: element i of the result is x[i] op y[i], rounded once
// to T. Only the first extents are compared; a mismatch throws
// std::runtime_error("shape mismatch") before anything is allocated.
#pragma once

#include "arrays/arrays.h"
#include "elementwise/arithmetic_kernels.h"

namespace tarnwick {

template <BinaryOp Op, class T>
OutArray<T> binary_op(InFirst<T>& x, InSecond<T>& y, const char* name) {
    return reading_converted(
        [&] {
            std::size_t n = element_count(x, name);
            if (element_count(y, name) != n) throw std::runtime_error("shape mismatch");
            ResultBuffer<T> out(n);
            TW_DISPATCH(binary, Op, x.source(), y.source(), out.data(), n);
            return std::move(out).array();
        },
        x, y);
}

template <class T>
OutArray<T> add(InFirst<T> x, InSecond<T> y) {
    return binary_op<BinaryOp::add>(x, y, "add");
}
template <class T>
OutArray<T> sub(InFirst<T> x, InSecond<T> y) {
    return binary_op<BinaryOp::sub>(x, y, "sub");
}
template <class T>
OutArray<T> mul(InFirst<T> x, InSecond<T> y) {
    return binary_op<BinaryOp::mul>(x, y, "mul");
}
template <class T>
OutArray<T> div(InFirst<T> x, InSecond<T> y) {
    return binary_op<BinaryOp::div>(x, y, "div");
}

}  // namespace tarnwick
