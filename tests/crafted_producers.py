"""Producers that declare what no array can be, built with ctypes so no
compiler is needed: a DLPack tensor with any shape and device, and a buffer
exporter whose export leaves out what the protocol requires or runs Python
code."""

import ctypes

import numpy as np


class DLDevice(ctypes.Structure):
    _fields_ = [("device_type", ctypes.c_int32), ("device_id", ctypes.c_int32)]


class DLDataType(ctypes.Structure):
    _fields_ = [("code", ctypes.c_uint8), ("bits", ctypes.c_uint8), ("lanes", ctypes.c_uint16)]


class DLTensor(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("device", DLDevice), ("ndim", ctypes.c_int32),
                ("dtype", DLDataType), ("shape", ctypes.POINTER(ctypes.c_int64)),
                ("strides", ctypes.POINTER(ctypes.c_int64)), ("byte_offset", ctypes.c_uint64)]


class DLManagedTensor(ctypes.Structure):
    _fields_ = [("dl_tensor", DLTensor), ("manager_ctx", ctypes.c_void_p), ("deleter", ctypes.c_void_p)]


CPU, CUDA = 1, 2
_FLOAT = 2  # DLPack's type code of IEEE floats


class DLPackTensor:
    """Exports, through DLPack, `shape` over the data of `memory` (a NumPy
    array it keeps alive), or over `address`, said to live on `device`."""

    def __init__(self, shape, memory=None, address=None, device=CPU):
        self.memory = memory
        dtype = np.dtype(np.float32 if memory is None else memory.dtype)
        self.device = device
        self.shape = (ctypes.c_int64 * len(shape))(*shape)
        self.tensor = DLManagedTensor()
        self.tensor.dl_tensor = DLTensor(
            data=memory.ctypes.data if memory is not None else address, device=DLDevice(device, 0),
            ndim=len(shape), dtype=DLDataType(_FLOAT, dtype.itemsize * 8, 1),
            shape=self.shape, strides=None, byte_offset=0)

    def __dlpack__(self, *args, **kwargs):
        new = ctypes.pythonapi.PyCapsule_New
        new.restype, new.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
        return new(ctypes.addressof(self.tensor), b"dltensor", None)

    def __dlpack_device__(self):
        return (self.device, 0)


class PyBuffer(ctypes.Structure):
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.c_void_p), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.POINTER(ctypes.c_ssize_t)),
                ("strides", ctypes.POINTER(ctypes.c_ssize_t)), ("suboffsets", ctypes.c_void_p),
                ("internal", ctypes.c_void_p)]


class _Slot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("pfunc", ctypes.c_void_p)]


class _TypeShape(ctypes.Structure):  # the type description PyType_FromSpec takes
    _fields_ = [("name", ctypes.c_char_p), ("basicsize", ctypes.c_int), ("itemsize", ctypes.c_int),
                ("flags", ctypes.c_uint), ("slots", ctypes.POINTER(_Slot))]


_GETBUFFER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.POINTER(PyBuffer), ctypes.c_int)
_BF_GETBUFFER = 1  # the slot number of bf_getbuffer in CPython's typeslots.h

# What each broken export changes in a sound one: four float32 values, 1-D.
BREAKS = {
    "strides NULL": {"strides": None},
    "format NULL": {"format": None},
    "itemsize 0": {"itemsize": 0},
    "ndim -1": {"ndim": -1},
}


def buffer_exporter(broken=None, memory=None, on_export=None):
    """An object of a new C type whose buffer export holds `memory` (a
    C-contiguous float32 or float64 array; by default the four float32 values
    0, 1, 2, 3) with the fields of BREAKS[broken] changed. on_export(), if
    given, runs at every export."""
    values = np.arange(4, dtype=np.float32) if memory is None else memory
    shape = (ctypes.c_ssize_t * values.ndim)(*values.shape)
    strides = (ctypes.c_ssize_t * values.ndim)(*values.strides)
    fields = dict(buf=values.ctypes.data, len=values.nbytes, itemsize=values.itemsize, readonly=0, ndim=values.ndim,
                  format=values.dtype.char.encode(), shape=shape, strides=strides, suboffsets=None, internal=None)
    fields.update(BREAKS.get(broken, {}))

    @_GETBUFFER
    def getbuffer(exporter, view, flags):
        if on_export:
            on_export()
        ctypes.pythonapi.Py_IncRef(ctypes.py_object(exporter))  # the reference view.obj holds
        view.contents.obj = id(exporter)
        for name, value in fields.items():
            setattr(view.contents, name, value)
        return 0

    slots = (_Slot * 2)(_Slot(_BF_GETBUFFER, ctypes.cast(getbuffer, ctypes.c_void_p)), _Slot(0, None))
    # A plain object's header: 16 bytes on GIL builds, 32 on free-threaded ones.
    shape_of_type = _TypeShape(b"crafted.Exporter", object.__basicsize__, 0, 0, slots)
    new_type = ctypes.pythonapi.PyType_FromSpec
    new_type.restype, new_type.argtypes = ctypes.py_object, [ctypes.POINTER(_TypeShape)]
    exporter_type = new_type(ctypes.byref(shape_of_type))
    exporter_type.kept = (getbuffer, values, shape, strides)  # alive as long as the type
    return exporter_type()
