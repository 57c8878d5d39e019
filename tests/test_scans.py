"""cumsum and cumprod: one sequential chain in the element type, every prefix
stored, starting from +0.0 and 1.0. Compared bit for bit with scalar models."""

import numpy as np
import pytest
import tarnwick_ml as tw

import models_linalg as model
from helpers import DTYPES, assert_same_bits, specials, unaligned

SCANS = {"cumsum": tw.cumsum, "cumprod": tw.cumprod}
F32, F64 = np.float32, np.float64
INF, NAN = np.inf, np.nan

EXACT_CASES = [
    ("cumsum", DTYPES, [1, 2, 3, 4], [1, 3, 6, 10]),
    ("cumprod", DTYPES, [1, 2, 3, 4], [1, 2, 6, 24]),
    ("cumsum", DTYPES, [], []),
    ("cumprod", DTYPES, [], []),
    ("cumsum", DTYPES, [5], [5]),
    ("cumsum", DTYPES, [-0.0], [0.0]),  # +0.0 + -0.0 is +0.0
    ("cumprod", DTYPES, [-0.0], [-0.0]),  # 1.0 * -0.0 keeps the sign
    ("cumsum", DTYPES, [-0.0, -0.0], [0.0, 0.0]),
    ("cumsum", (F32,), [2**24, 1, 1], [2**24, 2**24, 2**24]),
    ("cumsum", (F64,), [2**24, 1, 1], [2**24, 2**24 + 1, 2**24 + 2]),
    ("cumsum", (F32,), [1e8, 1, -1e8, 1], [1e8, 1e8, 0, 1]),
    ("cumprod", (F32,), [1e30, 1e30, 2], [1e30, INF, INF]),
    ("cumsum", DTYPES, [INF, -INF, 1], [INF, NAN, NAN]),
    ("cumprod", DTYPES, [0, INF], [0, NAN]),
    ("cumsum", DTYPES, [1, 2, NAN, 3, -INF], [1, 3, NAN, NAN, NAN]),
    ("cumprod", DTYPES, [2, -3, NAN, 0], [2, -6, NAN, NAN]),
]


@pytest.mark.parametrize("name, dtypes, values, expected", EXACT_CASES)
def test_exact_cases(name, dtypes, values, expected):
    for dtype in dtypes:
        got = SCANS[name](np.array(values, dtype=dtype))
        assert_same_bits(got, np.array(expected, dtype=dtype))


@pytest.mark.parametrize("name", SCANS)
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", [1, 2, 3, 5, 8, 17, 100, 1001])
@pytest.mark.parametrize("offset", [0, 1])
def test_random_values_match_the_scalar_chain(name, dtype, n, offset):
    rng = np.random.default_rng(n * 7 + offset)
    # Products of values near 1 stay finite and keep rounding at every step.
    low, high = (-1e3, 1e3) if name == "cumsum" else (0.9, 1.1)
    values = rng.uniform(low, high, n).astype(dtype) * rng.choice([-1, 1], n).astype(dtype)
    x = unaligned(values, dtype, offset)
    assert_same_bits(SCANS[name](x), model.scan(name, values))


@pytest.mark.parametrize("name", SCANS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_special_values_anywhere(name, dtype):
    rng = np.random.default_rng(5)
    values = rng.choice(np.concatenate([specials(dtype), rng.uniform(-2, 2, 20).astype(dtype)]), 300)
    assert_same_bits(SCANS[name](unaligned(values, dtype)), model.scan(name, values))


@pytest.mark.parametrize("name", SCANS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_long_input_matches_sequential_accumulate(name, dtype):
    rng = np.random.default_rng(11)
    low, high = (-1.0, 1.0) if name == "cumsum" else (0.9999, 1.0001)
    values = rng.uniform(low, high, 300_001).astype(dtype)
    assert_same_bits(SCANS[name](unaligned(values, dtype)), model.scan_accumulate(name, values))


@pytest.mark.parametrize("name", SCANS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_both_models_give_the_module_bits(name, dtype):
    # The long test trusts the accumulate model: here both models meet the module.
    values = np.random.default_rng(3).uniform(0.5, 1.5, 500).astype(dtype)
    got = SCANS[name](values)
    assert_same_bits(got, model.scan(name, values))
    assert_same_bits(got, model.scan_accumulate(name, values))

