"""matmul: one sgemm/dgemm call on the inputs as they lie, a new 2-D result.
The BLAS does the arithmetic, so values are compared with NumPy within a
bound scaled to the sums, and exactly where every product and partial sum is
an integer (any summation order gives the same value)."""

import os
import subprocess
import sys

import numpy as np
import pytest
import tarnwick_ml as tw

from helpers import DTYPES, assert_same_bits, unaligned

INNER_MISMATCH = "matmul: inner dims must match"


def matrix(values, dtype, offset=1):
    """A C-contiguous matrix whose data pointer starts `offset` elements into a buffer."""
    values = np.asarray(values, dtype=dtype)
    return unaligned(values.ravel(), dtype, offset).reshape(values.shape)


def integer_matrix(rng, shape, dtype):
    return rng.integers(-8, 9, shape).astype(dtype)


SHAPES = [
    ((1, 1), (1, 1)),
    ((2, 3), (3, 1)),  # column result
    ((3, 1), (1, 3)),  # outer product
    ((1, 4), (4, 1)),  # 1 x 1 inner product
    ((5, 7), (7, 4)),
    ((17, 33), (33, 9)),
    ((64, 64), (64, 64)),
    ((3, 0), (0, 2)),  # inner extent 0: zeros
    ((0, 3), (3, 2)),  # no rows
    ((2, 3), (3, 0)),  # no columns
    ((0, 0), (0, 0)),
]


@pytest.mark.parametrize("a_shape, b_shape", SHAPES)
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("offset", [0, 1])
def test_integer_valued_shapes_are_exact(a_shape, b_shape, dtype, offset):
    rng = np.random.default_rng(sum(a_shape) * 31 + sum(b_shape))
    a_values, b_values = integer_matrix(rng, a_shape, dtype), integer_matrix(rng, b_shape, dtype)
    got = tw.matmul(matrix(a_values, dtype, offset), matrix(b_values, dtype, offset))
    expected = (a_values.astype(np.int64) @ b_values.astype(np.int64)).astype(dtype)
    assert got.shape == (a_shape[0], b_shape[1])
    # Integer sums carry no rounding, and +0.0 is what a sum of zero products gives.
    assert_same_bits(got, expected + dtype(0.0))


@pytest.mark.parametrize("dtype", DTYPES)
def test_worked_example(dtype):
    got = tw.matmul(np.array([[1, 2], [3, 4]], dtype), np.array([[5, 6], [7, 8]], dtype))
    assert_same_bits(got, np.array([[19, 22], [43, 50]], dtype))


# Prints a fresh malloc block, then the bytes of each result of inner extent 0.
DIRTY_HEAP = """
import ctypes
import numpy as np
import tarnwick_ml as tw
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
print(ctypes.string_at(libc.malloc(64), 64).hex())
for dtype in (np.float32, np.float64):
    for rows, cols in ((1, 1), (3, 2), (5, 7)):
        print(tw.matmul(np.ones((rows, 0), dtype), np.ones((0, cols), dtype)).tobytes().hex())
"""


def test_inner_extent_zero_writes_zeros_over_a_dirty_heap():
    # glibc fills each block it hands out with 0x5A bytes (165 ^ 0xFF); with
    # its per-thread cache off, every block goes through that fill. (Under
    # AddressSanitizer its allocator fills blocks with 0xBE instead.)
    env = dict(os.environ, MALLOC_PERTURB_="165", GLIBC_TUNABLES="glibc.malloc.tcache_count=0")
    out = subprocess.run([sys.executable, "-c", DIRTY_HEAP], env=env, check=True, capture_output=True, text=True)
    fresh, *results = out.stdout.split()
    assert 0 not in bytes.fromhex(fresh), f"the heap is not dirty, so the test shows nothing: {fresh}"
    assert len(results) == 6 and all(set(r) == {"0"} for r in results), results


@pytest.mark.parametrize("a_shape, b_shape", [
    ((2, 3), (2, 3)),
    ((2, 3), (2, 2)),
    ((3, 2), (3, 2)),
    ((1, 0), (1, 0)),
    ((4, 1), (4, 1)),
])
@pytest.mark.parametrize("dtype", DTYPES)
def test_inner_extents_must_match(a_shape, b_shape, dtype):
    with pytest.raises(RuntimeError) as info:
        tw.matmul(np.ones(a_shape, dtype), np.ones(b_shape, dtype))
    assert str(info.value) == INNER_MISMATCH


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("m, k, n", [(40, 300, 30), (129, 65, 257), (256, 256, 256)])
def test_random_values_within_the_summation_bound(dtype, m, k, n):
    rng = np.random.default_rng(m + k + n)
    a = rng.uniform(-1, 1, (m, k)).astype(dtype)
    b = rng.uniform(-1, 1, (k, n)).astype(dtype)
    got = tw.matmul(matrix(a, dtype), matrix(b, dtype))
    expected = np.matmul(a, b)
    # Each element of either result is within k*eps*sum|a||b| of the exact one.
    bound = 2 * k * np.finfo(dtype).eps * (np.abs(a).astype(np.float64) @ np.abs(b).astype(np.float64))
    assert got.dtype == dtype and got.shape == (m, n)
    assert np.all(np.abs(got.astype(np.float64) - expected) <= bound)


def test_float32_runs_in_single_precision():
    # The products +-2^132 overflow in single precision; in double they are
    # exact and cancel to 0, with or without a fused multiply-add.
    a, b = [[2.0**66, -(2.0**66)]], [[2.0**66], [2.0**66]]
    single = tw.matmul(np.array(a, np.float32), np.array(b, np.float32))
    double = tw.matmul(np.array(a, np.float64), np.array(b, np.float64))
    assert single.dtype == np.float32 and not np.isfinite(single[0, 0])
    assert double.dtype == np.float64 and double[0, 0] == 0.0


def test_square_operand_with_itself():
    a = np.arange(9, dtype=np.float64).reshape(3, 3)
    assert_same_bits(tw.matmul(a, a), a @ a)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("a_shape, b_shape, what", [
    ((2**31, 0), (0, 1), "row count 2147483648"),
    ((1, 0), (0, 2**31), "column count 2147483648"),
    ((0, 2**31), (2**31, 0), "inner extent 2147483648"),
])
def test_extents_beyond_the_blas_int_are_refused(dtype, a_shape, b_shape, what):
    with pytest.raises(ValueError, match=f"^matmul: {what} exceeds the BLAS limit of 2147483647$"):
        tw.matmul(np.empty(a_shape, dtype), np.empty(b_shape, dtype))


def test_result_byte_size_beyond_the_address_space_is_refused():
    # (2^31 - 1)^2 doubles need more than 2^64 bytes; as float32 they fit in
    # 64 bits and the allocation itself fails.
    side = 2**31 - 1
    with pytest.raises(ValueError, match="^matmul: a result of 2147483647 x 2147483647 elements"):
        tw.matmul(np.empty((side, 0), np.float64), np.empty((0, side), np.float64))
    with pytest.raises(MemoryError):
        tw.matmul(np.empty((side, 0), np.float32), np.empty((0, side), np.float32))


def test_largest_blas_extent_is_accepted():
    side = 2**31 - 1
    assert tw.matmul(np.empty((side, 0), np.float32), np.empty((0, 0), np.float32)).shape == (side, 0)
    assert tw.matmul(np.empty((0, side), np.float32), np.empty((side, 0), np.float32)).shape == (0, 0)
