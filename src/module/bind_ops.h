// The operation table: one registration per row, in the module's fixed order.
// Every name gets its float overload first and its double overload second.
#pragma once

#include <nanobind/nanobind.h>

#include "elementwise/arithmetic.h"

namespace tarnwick {

template <class T>
void bind_ops(nb::module_& m) {
    m.def("add", &add<T>, "Element-wise addition");
    m.def("sub", &sub<T>, "Element-wise subtraction");
    m.def("mul", &mul<T>, "Element-wise multiplication");
    m.def("div", &div<T>, "Element-wise division");
}

}  // namespace tarnwick
