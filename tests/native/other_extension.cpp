// A second extension on the same nanobind ABI, built by tests/test_pickling.py:
// its functions share tarnwick_ml's function type.
#include <nanobind/nanobind.h>

static int twice(int x) { return 2 * x; }

NB_MODULE(other_extension, m) { m.def("twice", &twice, "Twice its argument"); }
