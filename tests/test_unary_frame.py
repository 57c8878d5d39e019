"""The seven unary functions on inputs the float32 overload converts: computed
in single precision, by the same frame. Their results' properties are checked
with every operation in test_results.py."""

import numpy as np
import pytest
import tarnwick_ml as tw

import models_unary as m
from helpers import assert_same_bits

NAMES = ["exp", "log", "sqrt", "sin", "cos", "asin", "acos"]


@pytest.mark.parametrize("name", NAMES)
def test_other_dtypes_are_computed_in_single_precision(name):
    for x in (np.array([0, 1, 0, 1, 1], dtype=np.int64), np.arange(0.0, 1.0, 0.1)[::2]):
        r = getattr(tw, name)(x)
        assert r.dtype == np.float32
        assert_same_bits(r, m.frame(name, x.astype(np.float32)))

