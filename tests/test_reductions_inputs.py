"""What every reduction does with inputs it converts or refuses; the first
extent rule and result types are in test_first_extent.py and test_results.py."""

import numpy as np
import pytest
import tarnwick_ml as tw

import models_reductions as model

SCALAR_OPS = ("reduce_sum", "reduce_prod", "reduce_min", "reduce_max", "reduce_mean", "reduce_var", "reduce_std")
ALL_OPS = SCALAR_OPS + ("reduce_any", "reduce_all", "argmax", "argmin")


def test_float_results_widen_exactly():
    assert tw.reduce_sum(np.array([0.1], np.float32)) == 0.10000000149011612
    assert tw.reduce_max(np.array([0.1, 0.2], np.float32)) == float(np.float32(0.2))


# Per operation, values whose result differs between the two precisions.
PRECISION_SENSITIVE = {
    "reduce_sum": [2**24, 1, 1],
    "reduce_prod": [4097, 4097, 1],
    "reduce_min": [2**24 + 1, 2**24 + 3],
    "reduce_max": [2**24 + 1, 2**24 - 1],
    "reduce_mean": [2**24 + 1, 0, 0, 0],
    "reduce_var": [2**24, 2**24 - 1],
    "reduce_std": [2**24, 2**24 - 1],
    "reduce_any": [1e-50, 0],
    "reduce_all": [1e-50, 1],
    "argmax": [2**24, 2**24 + 1],
    "argmin": [2**24 + 1, 2**24],
}
CONVERSIONS = {
    "strided float64": lambda v: np.repeat(np.array(v, np.float64), 2)[::2],
    "int64": lambda v: np.array(v, np.int64),
}
# Integers never round to zero, so they cannot show any/all in single precision.
CASES = [(op, kind) for op in ALL_OPS for kind in CONVERSIONS
         if kind != "int64" or op not in ("reduce_any", "reduce_all")]


@pytest.mark.parametrize(("op", "kind"), CASES)
def test_converted_inputs_are_computed_in_single_precision(op, kind):
    values = PRECISION_SENSITIVE[op]
    x = CONVERSIONS[kind](values)
    before = x.copy()
    # As Python scalars: a NumPy float32 would compare a float after rounding it.
    single, double = (np.array(getattr(model, op)(np.array(values, d))).item() for d in (np.float32, np.float64))
    assert single != double
    got = getattr(tw, op)(x)
    assert got == single and type(got) is type(single)
    np.testing.assert_array_equal(x, before)


@pytest.mark.parametrize("op", ALL_OPS)
def test_non_arrays_are_refused(op):
    for bad in ([1.0, 2.0], 3.0, None, np.array([1 + 2j])):
        with pytest.raises(TypeError, match=f"^{op}\\(\\): incompatible function arguments"):
            getattr(tw, op)(bad)
    with pytest.raises(TypeError):
        getattr(tw, op)(x=np.ones(3))
