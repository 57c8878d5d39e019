// NumPy's own C API for the two common cases of the binding layer: reading
// an exact numpy.ndarray argument in place, and handing a result buffer to
// NumPy. Only numpy_bridge.cpp includes NumPy's headers; the API is loaded at
// the first array that needs it, so importing the module imports no NumPy.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "arrays/extents.h"
#include "arrays/result_memory.h"
#include "arrays/source.h"

namespace tarnwick::numpy_bridge {

enum class Element { float32, float64 };

template <class T>
constexpr Element element_of() {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    return sizeof(T) == 4 ? Element::float32 : Element::float64;
}

enum class Read {
    in_place,    // an exact ndarray that satisfies the declaration, or is read converted, or its converted copy: view filled
    refused,     // an exact ndarray nanobind would refuse in this pass, or whose conversion failed
    not_handled  // anything else: the caller asks nanobind
};

struct View {
    void* data;
    Extents extents;
    std::ptrdiff_t stride;  // bytes between the elements the kernel reads
    std::ptrdiff_t row_stride;  // of a matrix: bytes from one row to the next
    Dtype dtype;            // of those elements
    PyObject* converted;    // a new reference to the converted copy read, or null: src is read
};

// rank -1 takes any number of dimensions. An exact ndarray that needs a
// conversion in the second pass is converted as nanobind converts it, by
// NumPy's cast; or, when the kernel converts as it reads (reads_converted),
// read where it lies if its elements lie at one stride (a matrix of rank 2:
// at a row and a column stride) and the kernel reads every element the cast
// would check for floating-point errors.
Read read_in_place(PyObject* src, Element element, int rank, bool convert, bool reads_converted,
                   View& view) noexcept;

// Whether read_in_place with convert and reads_converted would read src
// where it lies, converted by the kernel, view filled as it would fill it;
// never for an array that is some overload's own: a C-contiguous float32 or
// float64 array (the operations have those two overloads). Runs no Python code.
bool read_converted_in_place(PyObject* src, Element element, int rank, View& view) noexcept;

// NumPy's cast of an exact ndarray, as the conversion in read_in_place makes
// it, with its warnings; false, with no Python error set, when it fails.
bool cast_copy(PyObject* src, Element element, View& view) noexcept;

// Whether src exports its buffer through NumPy's own ndarray export (an
// ndarray or a subclass that keeps it), once the API is loaded.
bool exports_like_ndarray(PyObject* src) noexcept;

enum class Api {
    loaded,      // NumPy's C API is loaded: the bridge serves
    missing,     // not loaded, no error set: nanobind's own path serves or reports
    interrupted  // the load raised KeyboardInterrupt, SystemExit or MemoryError, set as the error
};

// Loads NumPy's C API and creates the owner type of results, once in the
// process, also with threads and without a GIL. Nothing is printed; only a
// NumPy that imports but does not fit this build is remembered, any other
// failure is tried again at the next call.
Api load_api() noexcept;

// load_api() for a caller that cannot raise: an interrupted load is dropped.
bool available() noexcept;

// A new NumPy array over the block, whose base owns and frees it; null with
// a Python error set on failure, the block freed. Needs available().
PyObject* to_numpy(ResultBlock&& block, Element element, int ndim, const std::size_t* shape) noexcept;

}  // namespace tarnwick::numpy_bridge
