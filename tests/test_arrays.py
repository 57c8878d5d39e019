"""Cross-cutting rules of every array argument and result: the lifetime of
result buffers, and inputs that live where the host cannot read them. The
first-extent rule is in test_first_extent.py, the results' properties in
test_results.py."""

import gc

import numpy as np
import pytest
import tarnwick_ml

from crafted_producers import CUDA, DLPackTensor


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


def test_memory_on_another_device_is_refused_unread():
    with pytest.raises(ValueError, match=r"^add: array memory is not on the CPU \(DLPack device type 2\)$"):
        tarnwick_ml.add(DLPackTensor([4], address=0x10, device=CUDA), np.ones(4, np.float32))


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
