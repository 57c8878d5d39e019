"""What the seven unary functions share: shapes, results, untouched inputs,
conversion to the float overload. Their registration and docstrings are
checked with the whole table in test_module.py."""

import numpy as np
import pytest
import tarnwick_ml as tw

import models_unary as m
from helpers import DTYPES, assert_same_bits

NAMES = ["exp", "log", "sqrt", "sin", "cos", "asin", "acos"]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", NAMES)
def test_result_array(name, dtype):
    x = np.linspace(0.1, 0.9, 37).astype(dtype)
    before = x.copy()
    r = getattr(tw, name)(x)
    assert isinstance(r, np.ndarray) and r.dtype == dtype and r.shape == (37,)
    assert r.flags.c_contiguous and r.flags.writeable and r.ctypes.data % 64 == 0
    assert_same_bits(x, before)
    empty = getattr(tw, name)(np.empty(0, dtype))
    assert empty.shape == (0,) and empty.dtype == dtype


@pytest.mark.parametrize("name", NAMES)
def test_other_dtypes_are_computed_in_single_precision(name):
    for x in (np.array([0, 1, 0, 1, 1], dtype=np.int64), np.arange(0.0, 1.0, 0.1)[::2]):
        r = getattr(tw, name)(x)
        assert r.dtype == np.float32
        assert_same_bits(r, m.frame(name, x.astype(np.float32)))

