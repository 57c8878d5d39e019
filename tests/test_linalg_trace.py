"""trace: the min(rows, cols) diagonal elements added strictly left to right
in the element type from +0.0. Compared bit for bit with a scalar model."""

import numpy as np
import pytest
import tarnwick_ml as tw

import models_linalg as model
from helpers import DTYPES, assert_same_scalar, specials, unaligned

INF, NAN = np.inf, np.nan


def matrix(values, dtype, offset=1):
    values = np.asarray(values, dtype=dtype)
    return unaligned(values.ravel(), dtype, offset).reshape(values.shape)


def diagonal_matrix(diagonal, dtype):
    a = np.full((len(diagonal), len(diagonal)), 7.0, dtype)
    np.fill_diagonal(a, diagonal)
    return a


CASES = [
    (DTYPES, [[1, 2], [3, 4]], 5),
    (DTYPES, [[1, 2, 3], [4, 5, 6]], 6),
    (DTYPES, [[1, 2], [3, 4], [5, 6]], 5),
    (DTYPES, np.zeros((0, 3)), 0.0),
    (DTYPES, np.zeros((3, 0)), 0.0),
    (DTYPES, [[-0.0]], 0.0),  # the sum starts at +0.0
    (DTYPES, diagonal_matrix([-0.0, -0.0], np.float64), 0.0),
    ((np.float32,), diagonal_matrix([2**24, 1, 1], np.float64), 2**24),
    ((np.float64,), diagonal_matrix([2**24, 1, 1], np.float64), 2**24 + 2),
    ((np.float32,), diagonal_matrix([1e8, 1, -1e8, 1], np.float64), 1.0),
    (DTYPES, diagonal_matrix([1, NAN, 2], np.float64), NAN),
    (DTYPES, diagonal_matrix([INF, 1, -INF], np.float64), NAN),
    (DTYPES, diagonal_matrix([INF, 1, 2], np.float64), INF),
    (DTYPES, [[NAN, 1], [1, 1], [1, NAN]], NAN),  # (2, 0) is off the diagonal but NaN at (0, 0)
    (DTYPES, [[1, NAN], [NAN, 2], [NAN, NAN]], 3),  # off-diagonal NaNs are never read
]


@pytest.mark.parametrize("dtypes, values, expected", CASES)
def test_exact_cases(dtypes, values, expected):
    for dtype in dtypes:
        assert_same_scalar(tw.trace(matrix(values, dtype)), expected, dtype)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", [(1, 1), (2, 2), (5, 5), (7, 3), (3, 7), (100, 100), (257, 129), (1, 300)])
@pytest.mark.parametrize("offset", [0, 1])
def test_random_values_match_the_sequential_sum(dtype, shape, offset):
    rng = np.random.default_rng(shape[0] * 1000 + shape[1] + offset)
    values = rng.uniform(-1e4, 1e4, shape).astype(dtype)
    assert_same_scalar(tw.trace(matrix(values, dtype, offset)), model.trace(np.asarray(values, dtype)), dtype)


@pytest.mark.parametrize("dtype", DTYPES)
def test_special_values_on_the_diagonal(dtype):
    rng = np.random.default_rng(9)
    for _ in range(50):
        values = rng.choice(specials(dtype), (6, 6))
        assert_same_scalar(tw.trace(matrix(values, dtype)), model.trace(np.asarray(values, dtype)), dtype)


@pytest.mark.parametrize("dtype", DTYPES)
def test_float_result_widens_exactly(dtype):
    got = tw.trace(np.array([[0.1]], dtype))
    assert got == float(np.dtype(dtype).type(0.1))


@pytest.mark.parametrize("shape", [(2**31, 0), (0, 2**31), (2**40, 0)])
def test_no_extent_limit_without_a_blas(shape):
    assert_same_scalar(tw.trace(np.empty(shape, np.float32)), 0.0, np.float32)


def test_input_is_untouched():
    a = matrix([[1.5, 2], [3, 4]], np.float64)
    before = a.copy()
    assert tw.trace(a) == 5.5
    assert np.array_equal(a, before)
