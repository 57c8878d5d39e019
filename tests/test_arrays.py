"""Cross-cutting rules of every array argument and result: result buffers,
their lifetime, and the inputs that have no defined element count or live
where the host cannot read them."""

import gc

import numpy as np
import pytest
import tarnwick_ml

from crafted_producers import CUDA, DLPackTensor


def page_resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("n", [0, 1, 5, 1000])
def test_result_is_a_fresh_aligned_writable_1d_array(dtype, n):
    x = np.ones(n, dtype)
    r = tarnwick_ml.add(x, x)
    assert isinstance(r, np.ndarray)
    assert (r.shape, r.dtype, r.ndim) == ((n,), np.dtype(dtype), 1)
    assert r.flags.c_contiguous and r.flags.writeable and r.flags.owndata is False
    assert r.ctypes.data % 64 == 0 and r.ctypes.data != 0
    assert not np.shares_memory(r, x)
    r[:] = 7  # the caller may write to it
    np.testing.assert_array_equal(x, np.ones(n, dtype))


RESULTS = {
    "add": lambda x: tarnwick_ml.add(x, x),
    "exp": tarnwick_ml.exp,
    "cumsum": tarnwick_ml.cumsum,
    "matmul": lambda x: tarnwick_ml.matmul(x.reshape(-1, 1), x[:1].reshape(1, 1).copy()),
}


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("op", RESULTS.values(), ids=RESULTS.keys())
def test_result_behaves_like_any_numpy_array(op, dtype):
    x = np.arange(1.0, 6.0).astype(dtype)
    r = op(x)
    assert type(r) is np.ndarray and r.dtype == dtype and r.shape[0] == 5
    assert r.flags.c_contiguous and r.flags.aligned and r.flags.writeable
    assert not np.shares_memory(r, x)
    # The base exports the buffer writable, so NumPy lets a frozen result thaw again.
    assert type(r.base).__name__ == "ResultBuffer"
    r.flags.writeable = False
    with pytest.raises(ValueError):
        r[0] = 1
    r.flags.writeable = True
    r[0] = 42
    assert r[0] == 42
    exported = np.frombuffer(r.base, np.uint8)
    assert exported.nbytes == r.nbytes and exported.ctypes.data == r.ctypes.data
    view = r[1:]
    view.flags.writeable = False
    view.flags.writeable = True


def test_higher_rank_input_gives_its_first_extent():
    x = np.arange(12, dtype=np.float32).reshape(3, 4)
    np.testing.assert_array_equal(tarnwick_ml.add(x, x), [0, 2, 4])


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


def test_zero_dimensional_array_counts_as_one_element():
    x = np.array(3.0, dtype=np.float32)
    r = tarnwick_ml.add(x, x)
    assert r.shape == (1,) and r[0] == 6.0
    np.testing.assert_array_equal(tarnwick_ml.add(x, np.ones(1, np.float32)), [4.0])


def test_shape_zero_by_n_is_an_ordinary_empty_input():
    x = np.ones((0, 3), np.float32)
    assert tarnwick_ml.add(x, x).shape == (0,)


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
