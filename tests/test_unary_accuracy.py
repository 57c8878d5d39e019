"""Accuracy sanity of the lane formulas: every input placed in a full block,
so the formula (not the math library) gives it, then compared in units in the
last place with correctly rounded values (NumPy's validation tables) and
with the C math library over sweeps of each function's domain."""

import csv
from pathlib import Path

import numpy as np
import pytest
import tarnwick_ml as tw

from helpers import DTYPES, LANES, libm

DATA = Path(__file__).parent / "data"
NUMPY_NAMES = {"exp": "exp", "log": "log", "sin": "sin", "cos": "cos", "asin": "arcsin", "acos": "arccos"}
# The bound the README states for each lane formula, in both precisions.
MAX_ULP = {"exp": 1, "log": 1, "acos": 1, "sin": 2, "cos": 2, "asin": 2}


def _in_blocks(name, x):
    L = LANES[x.dtype.type]
    return getattr(tw, name)(np.repeat(x, L))[::L]


def _ulp_error(got, want):
    """Distance in representable values; NaN against NaN counts as 0."""
    int_type = np.int32 if got.dtype == np.float32 else np.int64
    magnitude = np.iinfo(int_type).max

    def ordered(v):
        b = v.view(int_type).astype(np.int64)
        return np.where(b < 0, -(b & magnitude), b)

    both_nan = np.isnan(got) & np.isnan(want)
    one_nan = np.isnan(got) != np.isnan(want)
    err = np.abs((ordered(got) - ordered(want)).astype(np.float64))
    return np.where(both_nan, 0, np.where(one_nan, np.inf, err))


def _table(numpy_name, dtype):
    uint = np.uint32 if dtype == np.float32 else np.uint64
    with open(DATA / f"umath-validation-set-{numpy_name}.csv") as f:
        rows = [r for r in csv.reader(f) if r and r[0] == f"np.{np.dtype(dtype).name}"]
    x = np.array([int(r[1], 16) for r in rows], dtype=uint).view(dtype)
    want = np.array([int(r[2], 16) for r in rows], dtype=uint).view(dtype)
    return x, want


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", NUMPY_NAMES)
def test_within_the_stated_bound_of_correctly_rounded_values(name, dtype):
    x, want = _table(NUMPY_NAMES[name], dtype)
    assert x.size > 100
    assert _ulp_error(_in_blocks(name, x), want).max() <= MAX_ULP[name]


def _sweep(name, dtype, rng, n=100_000):
    f = np.finfo(dtype)
    if name == "exp":
        low, high = (-87.0, 88.7) if dtype == np.float32 else (-708.0, 709.7)
        return rng.uniform(low, high, n).astype(dtype)
    if name == "log":
        # Every positive finite value, drawn uniformly by bit pattern: no math
        # function builds the inputs, so they are the same on every platform.
        uint = np.uint32 if dtype == np.float32 else np.uint64
        top = f.max.view(uint)
        return rng.integers(1, int(top), n, dtype=uint, endpoint=True).view(dtype)
    if name in ("sin", "cos"):
        return rng.uniform(-100, 100, n).astype(dtype)
    return rng.uniform(-1, 1, n).astype(dtype)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", NUMPY_NAMES)
def test_within_the_stated_bound_of_the_math_library_over_the_domain(name, dtype):
    # The C library's double function, called directly: NumPy may run its own
    # vector code instead, which differs by CPU and version. For float32 the
    # double result, rounded once, is a near-correctly-rounded reference.
    x = _sweep(name, dtype, np.random.default_rng(7))
    want = libm(name, np.float64)(x.astype(np.float64)).astype(dtype)
    assert _ulp_error(_in_blocks(name, x), want).max() <= MAX_ULP[name]


def test_the_tables_travel_with_their_licence_note():
    # NumPy's BSD licence asks that its notice accompany every copy of the tables.
    tables = sorted(p.name for p in DATA.glob("*.csv"))
    assert tables == [f"umath-validation-set-{n}.csv" for n in sorted(NUMPY_NAMES.values())]
    note = (DATA / "README.md").read_text()
    assert "umath-validation-set-*.csv" in note and "NUMPY-LICENSE.txt" in note
    licence = (DATA / "NUMPY-LICENSE.txt").read_text()
    assert "NumPy Developers" in licence and "Redistributions of source code must retain" in licence
