// The operation table: one registration per row, in the module's fixed order.
// Every name gets its float overload first and its double overload second.
#pragma once

#include <nanobind/nanobind.h>

#include "elementwise/arithmetic.h"
#include "reductions/reductions.h"

namespace tarnwick {

template <class T>
void bind_ops(nb::module_& m) {
    m.def("add", &add<T>, "Element-wise addition");
    m.def("sub", &sub<T>, "Element-wise subtraction");
    m.def("mul", &mul<T>, "Element-wise multiplication");
    m.def("div", &div<T>, "Element-wise division");
    m.def("reduce_sum", &reduce_sum<T>, "Sum reduction");
    m.def("reduce_prod", &reduce_prod<T>, "Product reduction");
    m.def("reduce_min", &reduce_min<T>, "Minimum value");
    m.def("reduce_max", &reduce_max<T>, "Maximum value");
    m.def("reduce_mean", &reduce_mean<T>, "Mean value");
    m.def("reduce_var", &reduce_var<T>, "Variance");
    m.def("reduce_std", &reduce_std<T>, "Standard deviation");
    m.def("reduce_any", &reduce_any<T>, "Returns true if any element is non-zero");
    m.def("reduce_all", &reduce_all<T>, "Returns true if all elements are non-zero");
    m.def("argmax", &argmax<T>, "Index of maximum value");
    m.def("argmin", &argmin<T>, "Index of minimum value");
}

}  // namespace tarnwick
