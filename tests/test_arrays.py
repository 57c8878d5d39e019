"""Cross-cutting rules of every array argument and result: the lifetime of
result buffers, and inputs that live where the host cannot read them. The
first-extent rule is in test_first_extent.py, the results' properties in
test_results.py."""

import ctypes
import gc

import numpy as np
import pytest
import tarnwick_ml


def page_resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def test_buffer_is_freed_with_the_last_reference_and_kept_by_a_view():
    n = 16 << 20  # 128 MiB of float64: far above the allocator's mmap threshold
    big = np.ones(n, np.float64)
    gc.collect()
    base = page_resident_bytes()
    r = tarnwick_ml.add(big, big)
    assert page_resident_bytes() - base > 100 << 20
    view = r[n // 2:]
    del r
    gc.collect()
    assert page_resident_bytes() - base > 100 << 20
    assert view[0] == 2.0 and view[-1] == 2.0
    del view
    gc.collect()
    assert page_resident_bytes() - base < 16 << 20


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


class DeviceArray:
    """Exports, through DLPack, four float32 values said to live on a CUDA
    device. The address is one no host read may touch."""

    CUDA = 2

    def __init__(self):
        self.shape = (ctypes.c_int64 * 1)(4)
        self.tensor = DLManagedTensor()
        self.tensor.dl_tensor = DLTensor(
            data=0x10, device=DLDevice(self.CUDA, 0), ndim=1, dtype=DLDataType(2, 32, 1),
            shape=self.shape, strides=None, byte_offset=0)

    def __dlpack__(self, *args, **kwargs):
        new = ctypes.pythonapi.PyCapsule_New
        new.restype, new.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
        return new(ctypes.addressof(self.tensor), b"dltensor", None)

    def __dlpack_device__(self):
        return (self.CUDA, 0)


def test_memory_on_another_device_is_refused_unread():
    with pytest.raises(ValueError, match=r"^add: array memory is not on the CPU \(DLPack device type 2\)$"):
        tarnwick_ml.add(DeviceArray(), np.ones(4, np.float32))


def fresh(dtype=np.float64, n=512):
    return np.ones(n, dtype)


def frozen():
    a = fresh()
    a.flags.writeable = False
    return a


# Each call takes fresh arguments, so a reference kept to one, or a result
# buffer never freed, grows the process by kilobytes per call.
PATHS = {
    "in place": (lambda: tarnwick_ml.add(fresh(), fresh()), None),
    "converted": (lambda: tarnwick_ml.add(fresh(np.int32), fresh(np.int32)), None),
    "TypeError": (lambda: tarnwick_ml.add(frozen(), frozen()), TypeError),
    "RuntimeError": (lambda: tarnwick_ml.add(fresh(), fresh(n=511)), RuntimeError),
    "MemoryError": (lambda: tarnwick_ml.matmul(np.empty((2**31 - 1, 0), np.float32),
                                               np.empty((0, 2**31 - 1), np.float32)), MemoryError),
}


@pytest.mark.parametrize(("call", "error"), PATHS.values(), ids=PATHS.keys())
def test_no_growth_over_many_calls(call, error):
    def run(times):
        for _ in range(times):
            try:
                call()
            except Exception as e:
                if not isinstance(e, error or ()):
                    raise
    run(10_000)
    gc.collect()
    base = page_resident_bytes()
    run(100_000)
    gc.collect()
    assert page_resident_bytes() - base < 2 << 20
