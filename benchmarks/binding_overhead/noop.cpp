#include "arrays/arrays.h"

using namespace tarnwick;

// Imports both arguments and hands back an uncomputed result of n elements,
// through the module's own argument and result types.
static OutArray<float> binary_noop(InArray<float> x, InArray<float>) {
    return std::move(ResultBuffer<float>(x.shape(0))).array();
}

// Imports the argument and returns a float.
static float reduce_noop(InArray<float>) { return 0.0f; }

// The same through nanobind's generic ndarray casters: DLPack import of each
// argument, result handed over by numpy.array(..., copy=False).
using NbIn = nb::ndarray<float, nb::c_contig>;
using NbOut = nb::ndarray<nb::numpy, float, nb::ndim<1>>;

static NbOut binary_noop_nanobind(NbIn x, NbIn) {
    std::size_t n = x.shape(0);
    void* p = std::malloc(n ? n * sizeof(float) : 1);
    if (!p) throw std::bad_alloc();
    nb::capsule owner(p, [](void* q) noexcept { std::free(q); });
    return NbOut(p, {n}, owner);
}

static float reduce_noop_nanobind(NbIn) { return 0.0f; }

NB_MODULE(tarnwick_noop, m) {
    m.def("binary_noop", &binary_noop, "Does nothing");
    m.def("reduce_noop", &reduce_noop, "Does nothing");
    m.def("binary_noop_nanobind", &binary_noop_nanobind, "Does nothing");
    m.def("reduce_noop_nanobind", &reduce_noop_nanobind, "Does nothing");
}
