#include "arrays/arrays.h"

using namespace tarnwick;

// Imports both arguments and hands back an uncomputed result of n elements.
static OutArray<float> binary_noop(InArray<float> x, InArray<float>) {
    return std::move(ResultBuffer<float>(x.shape(0))).array();
}

// Imports the argument and returns a float.
static float reduce_noop(InArray<float>) { return 0.0f; }

NB_MODULE(tarnwick_noop, m) {
    m.def("binary_noop", &binary_noop, "Does nothing");
    m.def("reduce_noop", &reduce_noop, "Does nothing");
}
