"""Shared test tools: bit-exact comparison, array placement, copies, C math library."""

import ctypes
import ctypes.util
import tracemalloc

import numpy as np
import tarnwick_ml

DTYPES = (np.float32, np.float64)

# Lane count of one 16-byte block.
LANES = {np.float32: 4, np.float64: 2}

_UINT = {np.dtype(np.float32): np.uint32, np.dtype(np.float64): np.uint64}


def bits(a):
    """The bit patterns of a float array, as unsigned integers of its width."""
    a = np.asarray(a)
    return a.view(_UINT[a.dtype])


def assert_same_bits(actual, expected):
    """Equal bit for bit, except that any NaN equals any NaN; signed zeros differ."""
    actual = np.asarray(actual)
    expected = np.asarray(expected)
    assert actual.dtype == expected.dtype, (actual.dtype, expected.dtype)
    assert actual.shape == expected.shape, (actual.shape, expected.shape)
    both_nan = np.isnan(actual) & np.isnan(expected)
    differ = (bits(actual) != bits(expected)) & ~both_nan
    if differ.any():
        i = np.flatnonzero(differ)[:8]
        rows = [
            f"  [{k}] got {actual.flat[k]!r} ({bits(actual).flat[k]:#x}),"
            f" want {expected.flat[k]!r} ({bits(expected).flat[k]:#x})"
            for k in i
        ]
        raise AssertionError(f"{differ.sum()} of {differ.size} elements differ:\n" + "\n".join(rows))


def assert_same_scalar(actual, expected, dtype):
    """A Python float result is the dtype value `expected`, widened exactly:
    compared as a double, so a float32 result that is no float32 value fails."""
    assert isinstance(actual, float), type(actual)
    with np.errstate(invalid="ignore"):  # widening a signalling NaN quiets it
        want = np.array([expected], dtype=dtype).astype(np.float64)
    assert_same_bits(np.array([actual], dtype=np.float64), want)


def outcome(fn, args):
    """The result, or the type and text of the exception raised: two ways of
    making a call must agree on the refusals too."""
    try:
        return fn(*args)
    except Exception as e:
        return type(e), str(e)


def assert_same_outcome(got, want):
    """Outcomes of `outcome`: the same type, arrays and floats bit for bit."""
    assert type(got) is type(want), (got, want)
    if isinstance(want, np.ndarray):
        assert_same_bits(got, want)
    elif isinstance(want, float):
        assert_same_bits(np.array([got]), np.array([want]))
    else:
        assert got == want


RESULT_TYPES = {"float": float, "int": int, "bool": bool}
MATRIX_OPERATIONS = ("matmul", "trace")


def operations():
    """Every operation of the module, in registration order, as (name, arity,
    takes matrices, result type: float, int, bool or np.ndarray); arity and
    result type are read from the float32 signature nanobind renders
    (test_module.py pins them)."""
    ops = []
    for name in vars(tarnwick_ml):
        if name.startswith("__"):
            continue
        arguments, result = getattr(tarnwick_ml, name).__doc__.splitlines()[0].split(" -> ")
        ops.append((name, 2 if "arg1:" in arguments else 1, name in MATRIX_OPERATIONS,
                    RESULT_TYPES.get(result, np.ndarray)))
    return ops


def unaligned(values, dtype, offset=1):
    """A C-contiguous, writable view of `values` starting `offset` elements into
    a larger buffer, so its data pointer is not 16-byte aligned."""
    values = np.asarray(values, dtype=dtype)
    base = np.empty(values.size + offset, dtype=dtype)
    base[offset:] = values
    view = base[offset:]
    assert view.flags.c_contiguous and view.flags.writeable
    return view


def at_byte_offset(values, offset, raw=None):
    """A writable copy of `values` starting `offset` bytes into `raw` (a new
    zeroed bytearray by default), so its data need not be aligned even to the
    element size."""
    if raw is None:
        raw = bytearray(offset + values.nbytes)
    a = np.frombuffer(raw, values.dtype, count=values.size, offset=offset).reshape(values.shape)
    a[...] = values
    return a


def copied_bytes(fn, *args):
    """The largest NumPy allocation made during the call beyond what was held before."""
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        tracemalloc.reset_peak()
        fn(*args)
        return tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()


def block_sizes(dtype):
    """Lengths that cover no block, one block, blocks plus every tail length, and many blocks."""
    L = LANES[np.dtype(dtype).type]
    return sorted({0, 1, L - 1, L, L + 1, 2 * L - 1, 2 * L, 2 * L + 1, 3 * L + 2, 37, 64, 1000, 4099})


def random_values(rng, n, dtype, low=-1e3, high=1e3):
    return rng.uniform(low, high, n).astype(dtype)


def specials(dtype):
    """IEEE special values of the dtype."""
    f = np.finfo(dtype)
    vals = [0.0, -0.0, np.inf, -np.inf, np.nan, 1.0, -1.0, f.tiny, -f.tiny, f.max, -f.max,
            f.smallest_subnormal, -f.smallest_subnormal, f.eps]
    return np.array(vals, dtype=dtype)


_libm = ctypes.CDLL(ctypes.util.find_library("m"))


def libm(name, dtype):
    """The C math library's function for the dtype (`expf` or `exp`, ...), as
    a vectorised Python callable returning an array of that dtype."""
    single = np.dtype(dtype) == np.float32
    fn = getattr(_libm, name + ("f" if single else ""))
    c_type = ctypes.c_float if single else ctypes.c_double
    fn.restype = c_type
    fn.argtypes = [c_type] * (3 if name == "fma" else 1)

    def call(*args):
        arrays = np.broadcast_arrays(*[np.asarray(a, dtype=dtype) for a in args])
        out = np.array([fn(*(float(a.flat[i]) for a in arrays)) for i in range(arrays[0].size)],
                       dtype=dtype)
        return out.reshape(arrays[0].shape)

    return call
