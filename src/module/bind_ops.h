// The operation table: one registration per row, in the module's fixed order.
// Every name gets its float overload first and its double overload second.
#pragma once

#include <nanobind/nanobind.h>

#include "elementwise/arithmetic.h"
#include "elementwise/unary.h"
#include "linalg/dot.h"
#include "linalg/matmul.h"
#include "linalg/scans.h"
#include "linalg/trace.h"
#include "reductions/reductions.h"

namespace tarnwick {

// Called once per element type. The second call reuses the same names, and nanobind adds its
// functions to the existing ones as overloads, tried in registration order, so the order of the
// calls is part of the behaviour. A pickled function is stored by its name here, so renaming a row
// stops earlier pickles from loading.
template <class T>
void bind_ops(nb::module_& m) {
    // enable_pickling looks up the attribute "add" to reach nanobind's function type, so this name
    // must exist before it runs.
    m.def("add", &add<T>, "Element-wise addition");
    m.def("sub", &sub<T>, "Element-wise subtraction");
    m.def("mul", &mul<T>, "Element-wise multiplication");
    m.def("div", &div<T>, "Element-wise division");
    m.def("exp", &exp<T>, "Element-wise exponential");
    m.def("log", &log<T>, "Element-wise natural logarithm");
    m.def("sqrt", &sqrt<T>, "Element-wise square root");
    m.def("sin", &sin<T>, "Element-wise sine");
    m.def("cos", &cos<T>, "Element-wise cosine");
    m.def("asin", &asin<T>, "Element-wise arcsine");
    m.def("acos", &acos<T>, "Element-wise arccosine");
    m.def("reduce_sum", &reduce_sum<T>, "Sum reduction");
    m.def("reduce_prod", &reduce_prod<T>, "Product reduction");
    m.def("reduce_min", &reduce_min<T>, "Minimum value");
    m.def("reduce_max", &reduce_max<T>, "Maximum value");
    m.def("reduce_mean", &reduce_mean<T>, "Mean value");
    m.def("reduce_var", &reduce_var<T>, "Variance");
    m.def("reduce_std", &reduce_std<T>, "Standard deviation");
    m.def("reduce_any", &reduce_any<T>, "Returns true if any element is non-zero");
    m.def("reduce_all", &reduce_all<T>, "Returns true if all elements are non-zero");
    // For [2, NaN, 5, 5] the result is 2: NaN fails the strict comparison, and so does the second
    // 5.
    m.def("argmax", &argmax<T>, "Index of maximum value");
    m.def("argmin", &argmin<T>, "Index of minimum value");
    m.def("cumsum", &cumsum<T>, "Cumulative sum");
    m.def("cumprod", &cumprod<T>, "Cumulative product");
    m.def("matmul", &matmul<T>, "Matrix multiplication using BLAS");
    m.def("trace", &trace<T>, "Matrix trace (sum of diagonal elements)");
    // [3, 4] gives sqrt(25) = 5, but a float element of 1e20 squares past the float range and
    // gives inf.
    m.def("norm", &norm<T>, "Vector norm (Euclidean/L2)");
    m.def("dot", &dot<T>, "Dot product of two vectors");
}

}  // namespace tarnwick
