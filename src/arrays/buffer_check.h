// Whether an object's buffer export keeps the parts of the protocol that
// nanobind's import relies on. nanobind 2.7.0 dereferences the strides and
// the format it asks for, divides by the item size and allocates per
// dimension without checking any of them, so an exporter that leaves one out
// or declares a negative number of dimensions would crash the process there.
#pragma once

#include <Python.h>

namespace tarnwick {

// Asks for the export nanobind asks for (strided, with format, writable) and
// checks it; an object without a buffer, or one that refuses this request,
// passes, since nanobind then does not read a buffer either.
inline bool buffer_export_is_sound(PyObject* src) noexcept {
    PyBufferProcs* procs = Py_TYPE(src)->tp_as_buffer;
    if (!procs || !procs->bf_getbuffer) return true;
    Py_buffer view;
    if (PyObject_GetBuffer(src, &view, PyBUF_RECORDS) != 0) {
        PyErr_Clear();
        return true;
    }
    bool sound = view.ndim >= 0 && view.ndim <= PyBUF_MAX_NDIM && view.itemsize > 0 && view.format &&
                 (view.ndim == 0 || (view.shape && view.strides));
    PyBuffer_Release(&view);
    return sound;
}

}  // namespace tarnwick
