"""dot: the CBLAS sdot/ddot value; norm: the square root in the element type
of dot(x, x), unscaled. The BLAS does the summation, so values are compared
with NumPy within a bound scaled to the sums, and exactly on integer cases."""

import math

import numpy as np
import pytest
import tarnwick_ml as tw

import models_linalg as model
from helpers import DTYPES, assert_same_scalar, unaligned

MISMATCH = "dot: vectors must have the same length"
F32, F64 = np.float32, np.float64

DOT_CASES = [
    (DTYPES, [1, 2, 3], [4, 5, 6], 32.0),
    (DTYPES, [], [], 0.0),
    ((F32,), [0.1], [0.1], 0.010000000707805157),  # the single-precision product
    ((F64,), [0.1], [0.1], 0.010000000000000002),
    (DTYPES, [1, np.nan, 2], [1, 1, 1], np.nan),
    (DTYPES, [np.inf, 1], [1, 1], np.inf),
]

NORM_CASES = [
    (DTYPES, [3, 4], 5.0),
    (DTYPES, [], 0.0),
    ((F32,), [1, 1], 1.4142135381698608),
    ((F64,), [1, 1], 1.4142135623730951),
    # No rescaling: the sum of squares overflows or underflows in the element type.
    ((F32,), [1e20], np.inf),
    ((F32,), [1e-30], 0.0),
    ((F64,), [1e200], np.inf),
    ((F64,), [1e-200], 0.0),
    (DTYPES, [-2, 0, 0], 2.0),
    (DTYPES, [np.nan, 1], np.nan),
]


@pytest.mark.parametrize("dtypes, x, y, expected", DOT_CASES)
def test_dot_exact_cases(dtypes, x, y, expected):
    for dtype in dtypes:
        got = tw.dot(unaligned(x, dtype), unaligned(y, dtype))
        assert_same_scalar(got, expected, dtype)
        assert got == expected or np.isnan(expected)  # the exact float handed back, no re-rounding


@pytest.mark.parametrize("dtypes, x, expected", NORM_CASES)
def test_norm_exact_cases(dtypes, x, expected):
    for dtype in dtypes:
        assert_same_scalar(tw.norm(unaligned(x, dtype)), expected, dtype)


@pytest.mark.parametrize("n_x, n_y", [(3, 4), (4, 3), (0, 1), (1, 0)])
@pytest.mark.parametrize("dtype", DTYPES)
def test_dot_lengths_must_match(n_x, n_y, dtype):
    with pytest.raises(RuntimeError) as info:
        tw.dot(np.ones(n_x, dtype), np.ones(n_y, dtype))
    assert str(info.value) == MISMATCH


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", [1, 7, 16, 33, 1000, 100_003])
def test_integer_valued_inputs_are_exact(dtype, n):
    rng = np.random.default_rng(n)
    # Every partial sum of products or squares stays below 2^24: exact in any order.
    k = min(30, math.isqrt(2**24 // n))
    x, y = rng.integers(-k, k + 1, n), rng.integers(-k, k + 1, n)
    expected = float(np.dot(x, y))
    assert tw.dot(unaligned(x, dtype), unaligned(y, dtype)) == expected
    assert_same_scalar(tw.norm(unaligned(x, dtype)), np.sqrt(np.dtype(dtype).type(np.dot(x, x))), dtype)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", [2, 17, 1000, 65_537, 1_000_001])
def test_random_values_within_the_summation_bound(dtype, n):
    rng = np.random.default_rng(n + 1)
    x = rng.uniform(-1, 1, n).astype(dtype)
    y = rng.uniform(-1, 1, n).astype(dtype)
    eps = np.finfo(dtype).eps
    scale = float(np.dot(np.abs(x).astype(F64), np.abs(y).astype(F64)))
    got = tw.dot(unaligned(x, dtype), unaligned(y, dtype))
    assert abs(got - float(np.dot(x, y))) <= 2 * n * eps * scale
    squares = float(np.dot(x.astype(F64), x.astype(F64)))
    assert abs(tw.norm(unaligned(x, dtype)) - float(np.linalg.norm(x))) <= (n + 2) * eps * np.sqrt(squares)


# Exponents e for x = m * 2^e: every square is exact (subnormal ones too) or
# beyond the range, so the sum of squares is the same in any order.
EXPONENTS = {F32: (-74, 64), F64: (-537, 520)}


@pytest.mark.parametrize("dtype", DTYPES)
def test_norm_is_the_rounded_root_of_the_sum_of_squares(dtype):
    rng = np.random.default_rng(4)
    for n in (1, 2, 5, 64, 999, 5000):
        for e in rng.integers(*EXPONENTS[dtype], 12).tolist() + list(EXPONENTS[dtype]):
            m = rng.integers(-31, 32, n)
            x = unaligned(np.ldexp(m.astype(dtype), e), dtype)
            assert_same_scalar(tw.norm(x), model.norm(x), dtype)


def test_float32_runs_in_single_precision():
    # +-2^132 overflow in single precision; in double they are exact and cancel.
    x, y = [2.0**66, -(2.0**66)], [2.0**66, 2.0**66]
    assert not np.isfinite(tw.dot(np.array(x, F32), np.array(y, F32)))
    assert tw.dot(np.array(x, F64), np.array(y, F64)) == 0.0
    assert tw.norm(np.array([2.0**66], F32)) == np.inf
    assert tw.norm(np.array([2.0**66], F64)) == 2.0**66


def test_inputs_are_untouched():
    x, y = unaligned([1.0, -2.0, 3.0], F64), unaligned([4.0, 5.0, 6.0], F64)
    before = (x.copy(), y.copy())
    tw.dot(x, y)
    tw.norm(x)
    assert np.array_equal(x, before[0]) and np.array_equal(y, before[1])


def test_counts_beyond_the_blas_int_are_summed_in_pieces():
    # 8 GiB of zeros that the kernel maps lazily; the few set values sit on
    # both sides of each 2^30 piece boundary and past 2^31 - 1.
    try:
        x = np.zeros(2**31 + 3, F32)
    except MemoryError:
        pytest.skip("the system refuses to reserve 8 GiB of address space")
    marks = {0: 1, 2**30 - 1: 2, 2**30: 3, 2**31 - 1: 4, 2**31: 5, 2**31 + 2: 6}
    for i, v in marks.items():
        x[i] = v
    # Each piece missed or counted twice would change the sum.
    assert tw.dot(x, x) == sum(v * v for v in marks.values())
