"""reduce_any, reduce_all: the zero test (both zeros are zero; NaN and the
infinities are not), empty input accepted."""

import numpy as np
import pytest
import tarnwick_ml as tw

import models_reductions as model
from helpers import DTYPES, block_sizes, unaligned

NAN = np.nan


@pytest.mark.parametrize("values, any_, all_", [
    ([], False, True),
    ([0.0, -0.0], False, False),
    ([NAN], True, True),
    ([0.0, NAN], True, False),
    ([1.0, -np.inf, 2.5], True, True),
    ([-0.0], False, False),
    ([np.inf], True, True),
])
@pytest.mark.parametrize("dtype", DTYPES)
def test_documented_values(values, any_, all_, dtype):
    x = np.array(values, dtype=dtype)
    got_any, got_all = tw.reduce_any(x), tw.reduce_all(x)
    assert type(got_any) is bool and type(got_all) is bool
    assert (got_any, got_all) == (any_, all_)


@pytest.mark.parametrize("dtype", DTYPES)
def test_one_deciding_element_anywhere(dtype):
    for n in block_sizes(dtype)[1:] + [5003]:
        for offset in (0, 1):
            for i in sorted({0, 1, n // 2, n - 2, n - 1} & set(range(n))):
                for value in (1.0, -np.finfo(dtype).smallest_subnormal, NAN, -np.inf):
                    zeros = np.where(np.arange(n) % 3 == 0, -0.0, 0.0).astype(dtype)
                    zeros[i] = value
                    x = unaligned(zeros, dtype, offset)
                    assert tw.reduce_any(x) is True
                    assert tw.reduce_any(x) == model.reduce_any(x)
                ones = np.full(n, -2.5, dtype)
                for zero in (0.0, -0.0):
                    ones[i] = zero
                    x = unaligned(ones, dtype, offset)
                    assert tw.reduce_all(x) is False
                    assert tw.reduce_all(x) == model.reduce_all(x)
            assert tw.reduce_any(unaligned(np.zeros(n), dtype, offset)) is False
            assert tw.reduce_all(unaligned(np.full(n, NAN), dtype, offset)) is True


@pytest.mark.parametrize("dtype", DTYPES)
def test_random_inputs(dtype):
    rng = np.random.default_rng(31)
    pool = np.array([0.0, -0.0, NAN, 1.0, -np.inf], dtype)
    for n in block_sizes(dtype) + [5003]:
        for p_zero in (0.0, 0.001, 0.5, 0.999, 1.0):
            x = np.where(rng.random(n) < p_zero, pool[rng.integers(0, 2, n)], pool[rng.integers(2, 5, n)])
            x = unaligned(x, dtype)
            assert tw.reduce_any(x) == model.reduce_any(x)
            assert tw.reduce_all(x) == model.reduce_all(x)

