"""What every reduction does with the shape and placement of its input:
n is the first extent, inputs are left untouched, results have their types."""

import numpy as np
import pytest
import tarnwick_ml as tw

from helpers import DTYPES

SCALAR_OPS = ("reduce_sum", "reduce_prod", "reduce_min", "reduce_max", "reduce_mean", "reduce_var", "reduce_std")
ALL_OPS = SCALAR_OPS + ("reduce_any", "reduce_all", "argmax", "argmin")


def test_float_results_widen_exactly():
    assert tw.reduce_sum(np.array([0.1], np.float32)) == 0.10000000149011612
    assert tw.reduce_max(np.array([0.1, 0.2], np.float32)) == float(np.float32(0.2))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", ALL_OPS)
def test_zero_dimensional_input_is_one_element(op, dtype):
    x = np.array(-2.5, dtype)
    want = {"reduce_var": 0.0, "reduce_std": 0.0, "reduce_prod": -2.5, "reduce_any": True, "reduce_all": True,
            "argmax": 0, "argmin": 0}.get(op, -2.5)
    got = getattr(tw, op)(x)
    assert got == want and type(got) is type(want)


@pytest.mark.parametrize("op", ALL_OPS)
def test_converted_inputs_are_computed_in_single_precision(op):
    ints = np.array([3, 1, 2, 7, 5, 4], np.int64) * 7 // 3
    before = ints.copy()
    assert getattr(tw, op)(ints) == getattr(tw, op)(ints.astype(np.float32))
    np.testing.assert_array_equal(ints, before)


@pytest.mark.parametrize("op", ALL_OPS)
def test_non_arrays_are_refused(op):
    for bad in ([1.0, 2.0], 3.0, None, np.array([1 + 2j])):
        with pytest.raises(TypeError, match=f"^{op}\\(\\): incompatible function arguments"):
            getattr(tw, op)(bad)
    with pytest.raises(TypeError):
        getattr(tw, op)(x=np.ones(3))
