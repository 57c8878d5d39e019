"""What every operation hands back, on both overloads: array results are new,
writable, aligned, C-contiguous NumPy arrays of the overload's dtype over a
64-byte aligned buffer that a ResultBuffer owns, never sharing memory with
the inputs; scalar results are plain Python float, int or bool, and a float32
result is a float32 value."""

import numpy as np
import pytest
import tarnwick_ml as tw

from helpers import DTYPES, operations, unaligned

# Empty input raises for these (each family's tests check the message).
NEEDS_ELEMENTS = {"reduce_sum", "reduce_prod", "reduce_min", "reduce_max", "reduce_mean", "reduce_var",
                  "reduce_std", "argmax", "argmin"}
INNER, COLUMNS = 3, 4


def arguments(name, arity, matrix, n, dtype):
    """Inputs of n elements (n rows), each starting one element into its buffer."""
    rng = np.random.default_rng(n)
    if not matrix:
        return [unaligned(rng.uniform(0.1, 0.9, n), dtype) for _ in range(arity)]
    shapes = [(n, INNER), (INNER, COLUMNS)][:arity]
    return [unaligned(rng.uniform(0.1, 0.9, s).ravel(), dtype).reshape(s) for s in shapes]


CASES = [pytest.param(*op, n, id=f"{op[0]}-n{n}") for op in operations() for n in (0, 1, 5, 1000)
         if n or op[0] not in NEEDS_ELEMENTS]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(("name", "arity", "matrix", "result_type", "n"), CASES)
def test_result(name, arity, matrix, result_type, n, dtype):
    args = arguments(name, arity, matrix, n, dtype)
    before = [a.copy() for a in args]
    r = getattr(tw, name)(*args)
    for a, b in zip(args, before, strict=True):
        assert a.tobytes() == b.tobytes()
    assert type(r) is result_type
    if result_type is float and dtype == np.float32:
        assert float(np.float32(r)) == r
    if result_type is np.ndarray:
        check_array_result(r, args, (n, COLUMNS) if matrix else (n,), dtype)


def check_array_result(r, args, shape, dtype):
    assert (r.dtype, r.shape) == (np.dtype(dtype), shape)
    assert r.flags.c_contiguous and r.flags.aligned and r.flags.writeable and not r.flags.owndata
    assert r.ctypes.data % 64 == 0 and r.ctypes.data != 0
    assert not any(np.shares_memory(r, a) for a in args)
    # The base owns the buffer and exports it writable, so a frozen result thaws again.
    assert type(r.base).__name__ == "ResultBuffer"
    exported = np.frombuffer(r.base, np.uint8)
    assert exported.nbytes == r.nbytes and (r.size == 0 or exported.ctypes.data == r.ctypes.data)
    r.flags.writeable = False
    with pytest.raises(ValueError):
        r[...] = 1
    r.flags.writeable = True
    kept = r.copy()
    for a in args:  # written after the call, an input leaves the result alone
        a[...] = -1
    assert r.tobytes() == kept.tobytes()
    r[...] = 7
    assert (r == 7).all() and all((a == -1).all() for a in args)
    view = r[1:]
    view.flags.writeable = False
    view.flags.writeable = True


def test_the_owner_type_is_immutable_and_makes_no_instances():
    owner = type(tw.exp(np.ones(2, np.float32)).base)
    with pytest.raises(TypeError, match="immutable"):
        owner.__new__ = lambda cls: object.__new__(cls)
    with pytest.raises(TypeError):
        owner()
