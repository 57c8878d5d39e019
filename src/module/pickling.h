// Pickling of the module's functions by reference, as pickle stores builtin
// functions: the module name and the function's name, looked up again when
// loaded. multiprocessing, joblib and Dask's distributed scheduler send
// functions this way.
#pragma once

#include <nanobind/nanobind.h>

namespace tarnwick {

namespace nb = nanobind;

// Gives nanobind's function type a __reduce_ex__ that names the function when
// it is the attribute of `m` under its own name, and defers to the type's
// previous __reduce_ex__ for every other function, so functions of other
// extensions pickle (or fail to) exactly as before. Adds nothing to `m`.
void enable_pickling(nb::module_& m);

}  // namespace tarnwick
