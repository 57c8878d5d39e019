"""add, sub, mul, div: one IEEE operation per element, in full blocks and in
the tail alike, with the first argument as the left operand."""

import numpy as np
import pytest
import tarnwick_ml

from helpers import DTYPES, assert_same_bits, block_sizes, specials, unaligned

OPS = {
    "add": np.add,
    "sub": np.subtract,
    "mul": np.multiply,
    "div": np.divide,
}


def cases():
    for name in OPS:
        for dtype in DTYPES:
            for n in block_sizes(dtype):
                for offset in (0, 1):
                    yield pytest.param(name, dtype, n, offset, id=f"{name}-{np.dtype(dtype).name}-n{n}-off{offset}")


@pytest.mark.parametrize(("name", "dtype", "n", "offset"), list(cases()))
def test_every_element_is_the_rounded_ieee_result(name, dtype, n, offset):
    rng = np.random.default_rng(n * 7 + offset)
    # Magnitudes whose products and quotients overflow, underflow and go subnormal.
    e = 20 if dtype == np.float32 else 160
    x = unaligned(rng.standard_normal(n) * 10.0 ** rng.integers(-e, e, n), dtype, offset)
    y = unaligned(rng.standard_normal(n) * 10.0 ** rng.integers(-e, e, n), dtype, offset)
    x_before, y_before = x.copy(), y.copy()
    with np.errstate(all="ignore"):
        expected = OPS[name](x, y)
    r = getattr(tarnwick_ml, name)(x, y)
    assert_same_bits(r, expected)
    assert_same_bits(x, x_before)
    assert_same_bits(y, y_before)


@pytest.mark.parametrize("name", OPS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_ieee_specials_in_every_pairing(name, dtype):
    s = specials(dtype)
    x, y = np.repeat(s, s.size), np.tile(s, s.size)  # every (x, y) pair, blocks and tail
    with np.errstate(all="ignore"):
        expected = OPS[name](x, y)
    assert_same_bits(getattr(tarnwick_ml, name)(x, y), expected)


@pytest.mark.parametrize("dtype", DTYPES)
def test_operand_order_and_division_signs(dtype):
    a = lambda v: np.array(v, dtype=dtype)  # noqa: E731
    assert_same_bits(tarnwick_ml.sub(a([5, 5]), a([1, 2])), a([4, 3]))
    assert_same_bits(tarnwick_ml.div(a([1, 6]), a([4, 3])), a([0.25, 2]))
    assert_same_bits(tarnwick_ml.div(a([1, -1, 0, 1]), a([0, 0, 0, -0.0])), a([np.inf, -np.inf, np.nan, -np.inf]))


def test_only_first_extents_are_compared():
    x = np.arange(6, dtype=np.float32).reshape(2, 3)
    with pytest.raises(RuntimeError, match="^shape mismatch$"):
        tarnwick_ml.add(x, np.arange(6, dtype=np.float32))
    with pytest.raises(RuntimeError, match="^shape mismatch$"):
        tarnwick_ml.add(np.ones(3, np.float32), np.ones(4, np.float32))


@pytest.mark.parametrize("dtype", DTYPES)
def test_same_array_twice(dtype):
    x = np.arange(9, dtype=dtype)
    assert_same_bits(tarnwick_ml.add(x, x), 2 * x)
    assert_same_bits(x, np.arange(9, dtype=dtype))


@pytest.mark.parametrize("name", OPS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_results_too_large_for_the_caches(name, dtype):
    # Above 8 MiB the result is written with streaming stores; the tail stays scalar.
    n = (8 << 20) // np.dtype(dtype).itemsize + 5
    rng = np.random.default_rng(5)
    x = unaligned(rng.standard_normal(n), dtype)
    y = unaligned(rng.standard_normal(n), dtype)
    assert_same_bits(getattr(tarnwick_ml, name)(x, y), OPS[name](x, y))
