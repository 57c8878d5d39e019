"""Inputs whose data starts off a multiple of the element size (a NumPy view
of a byte buffer at a byte offset): every operation reads them in place, with
no copy and without writing to them, and gives the bits of the same values
in an aligned array."""

import numpy as np
import pytest
import tarnwick_ml as tw

from helpers import DTYPES, assert_same_outcome, at_byte_offset, block_sizes, copied_bytes, operations, outcome

OFFSETS = {np.float32: (1, 2, 3), np.float64: tuple(range(1, 8))}
# Matrix operations take n x n matrices (matmul: two of them).
SQUARE_SIZES = (0, 1, 2, 3, 5, 17, 64)


def misaligned(values, offset):
    a = at_byte_offset(values, offset)
    assert a.flags.writeable and a.ctypes.data % a.itemsize != 0
    return a


CASES = [pytest.param(name, arity, matrix, dtype, offset, id=f"{name}-{np.dtype(dtype).name}-offset{offset}")
         for name, arity, matrix, _ in operations() for dtype in DTYPES for offset in OFFSETS[dtype]]


@pytest.mark.parametrize(("name", "arity", "matrix", "dtype", "offset"), CASES)
def test_misaligned_input_is_read_in_place_as_if_aligned(name, arity, matrix, dtype, offset):
    fn = getattr(tw, name)
    rng = np.random.default_rng(offset)
    # Lengths across the vector loop, the leftover blocks and the tail.
    for n in SQUARE_SIZES if matrix else block_sizes(dtype):
        shape = (n, n) if matrix else (n,)
        aligned = [rng.uniform(0.05, 0.95, shape).astype(dtype) for _ in range(arity)]
        args = [misaligned(a, offset) for a in aligned]
        assert_same_outcome(outcome(fn, args), outcome(fn, aligned))
        for a, b in zip(args, aligned, strict=True):
            assert a.tobytes() == b.tobytes()
    # A copy of any argument would be traced as at least its size.
    assert copied_bytes(fn, *args) < min(a.nbytes for a in args)
