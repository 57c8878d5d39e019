"""reduce_sum, reduce_prod, reduce_mean, reduce_var, reduce_std: bit for bit
the fixed lane order of the reference models, with their messages."""

import numpy as np
import pytest
import tarnwick_ml as tw

import models_reductions as model
from helpers import DTYPES, LANES, assert_same_scalar, block_sizes, libm, specials, unaligned

F, D = np.float32, np.float64
OPS = ("reduce_sum", "reduce_prod", "reduce_mean", "reduce_var", "reduce_std")


def check(op, values, dtype, offset=1):
    x = unaligned(values, dtype, offset)
    before = x.copy()
    assert_same_scalar(getattr(tw, op)(x), getattr(model, op)(x), dtype)
    np.testing.assert_array_equal(x.view(np.uint8), before.view(np.uint8))


@pytest.mark.parametrize("op, values, dtype, expected", [
    # the lanes lose both ones; left to right would give 1
    ("reduce_sum", [1e8, 1, -1e8, 1], F, 0.0),
    ("reduce_mean", [1e8, 1, -1e8, 1], F, 0.0),
    # lane 0: 1e16 - 1e16, lane 1: 1 + 1; left to right would give 1
    ("reduce_sum", [1e16, 1, -1e16, 1], D, 2.0),
    ("reduce_sum", [1e8, 1, -1e8, 1, 1], F, 1.0),
    # each float lane stops growing at 2^24 times the addend: 1 is lost on 2^24
    ("reduce_sum", [2.0**24] * 4 + [1.0] * 400, F, 2.0**26),
    ("reduce_sum", [2.0**24] * 4 + [1.0] * 400, D, 2.0**26 + 400),
    ("reduce_sum", [-0.0], F, -0.0),
    ("reduce_sum", [-0.0], D, -0.0),
    ("reduce_sum", [-0.0, -0.0], F, 0.0),
    ("reduce_sum", [-0.0, -0.0], D, 0.0),
    ("reduce_sum", [-0.0, -0.0, -0.0], F, 0.0),
    ("reduce_sum", [np.nan], F, np.nan),
    ("reduce_sum", [0.1], F, np.float32(0.1)),
    ("reduce_prod", [2, 2, 2, 2], F, 16.0),
    ("reduce_prod", [2, 2, 2, 2, 2], F, 32.0),
    ("reduce_prod", [3, 3, 3], D, 27.0),
    ("reduce_prod", [-0.0], F, -0.0),
    # (0.1 * 0.1) * (0.1 * 0.1): one ulp above the left-to-right product
    ("reduce_prod", [0.1] * 4, F, np.float32(0.00010000001)),
    ("reduce_var", [1, 2, 3, 4], F, 1.25),
    ("reduce_var", [1, 2, 3, 4], D, 1.25),
    ("reduce_std", [1, 2, 3, 4], F, np.sqrt(np.float32(1.25))),
    ("reduce_std", [1, 2, 3, 4], D, np.sqrt(1.25)),
    ("reduce_var", [7.5], F, 0.0),
    ("reduce_std", [-3.0], D, 0.0),
    ("reduce_var", [np.inf], F, np.nan),
    ("reduce_std", [np.inf], D, np.nan),
    ("reduce_sum", [np.inf, 1, -np.inf, 1], D, np.nan),
])
def test_documented_values(op, values, dtype, expected):
    assert_same_scalar(getattr(tw, op)(np.array(values, dtype=dtype)), dtype(expected), dtype)
    check(op, values, dtype)


def test_the_pair_order_of_double_blocks():
    # lane 0 holds x0, x2 and lane 1 holds x1, x3
    x = [1e308, 1e308, -1e308, -1e308]
    assert tw.reduce_sum(np.array(x, D)) == 0.0
    p = [1e200, 1e200, 1e-200, 1e-200]
    assert tw.reduce_prod(np.array(p, D)) == 1.0
    assert tw.reduce_prod(np.array(p, D)) == model.reduce_prod(np.array(p, D))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", ("reduce_sum", "reduce_prod", "reduce_mean"))
def test_random_inputs_over_every_block_and_tail_length(op, dtype):
    rng = np.random.default_rng(11)
    for n in block_sizes(dtype)[1:] + [100_003]:
        # products near 1 keep long chains finite and rounding-sensitive
        values = rng.uniform(0.5, 2.0, n) if op == "reduce_prod" else rng.uniform(-1e3, 1e3, n)
        for offset in (0, 1):
            check(op, values, dtype, offset)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", ("reduce_sum", "reduce_prod"))
def test_values_that_expose_a_wrong_lane_order(op, dtype):
    # Large values of both signs in chosen lanes and tiny ones in others: any
    # other grouping (more lanes, left to right, pairwise) rounds differently.
    rng = np.random.default_rng(5)
    L = LANES[dtype]
    for n in (L, L + 1, 2 * L + L - 1, 8 * L + 3, 1001, 4099):
        if op == "reduce_sum":
            big = dtype(2.0) ** (np.finfo(dtype).nmant + 1)
            values = rng.choice([big, -big, 1.0, -1.0, 0.5, 3.0], n)
        else:
            values = rng.choice([1 + np.finfo(dtype).eps * 3, 1 - np.finfo(dtype).eps, 3.0, 1 / 3, 0.1], n)
        check(op, values, dtype)
        check(op, values, dtype, 0)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", OPS)
def test_special_values(op, dtype):
    rng = np.random.default_rng(3)
    pool = specials(dtype)
    for n in block_sizes(dtype)[1:]:
        check(op, rng.choice(pool, n), dtype)
        zeros = rng.choice(np.array([0.0, -0.0], dtype), n)
        check(op, zeros, dtype)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", ("reduce_var", "reduce_std"))
def test_variance_is_one_sequential_fma_chain(op, dtype):
    rng = np.random.default_rng(7)
    for n in (1, 2, 3, 4, 5, 7, 8, 9, 33, 1000, 4099):
        check(op, rng.uniform(-1e3, 1e3, n), dtype)
        # a large mean with small spread: d = x - m is exact, and the fma
        # (one rounding of d*d + acc) differs from a multiply then an add
        check(op, 1e4 + rng.uniform(-1, 1, n), dtype)


def _square_the_unfused_step_rounds_wrong(acc, dtype, fma):
    """A d near the square root of an odd multiple of half acc's ulp (so that
    acc + RN(d * d) is a midpoint of acc's grid) whose exact square lies on
    the side that rounds fma(d, d, acc) away from acc + RN(d * d); or None."""
    half_ulp = float(np.spacing(dtype(acc))) / 2
    for k in (1, 3, 5, 7):
        d = dtype(np.sqrt(k * half_ulp))
        for _ in range(8):
            if dtype(acc + d * d) != fma(d, d, acc):
                return d
            d = np.nextafter(d, dtype(np.inf))
    return None


def _chain_with_wrong_unfused_steps(dtype, rng, scale, n=512):
    """Values whose mean is exactly 0 (each lane adds v, then -v), so that
    d = x; about half of the first L of every 2L are chosen against the
    running sum so that the unfused step RN(acc + RN(d * d)) is wrong.
    Returns the values and how many steps are wrong that way."""
    L, fma = LANES[dtype], libm("fma", dtype)
    acc, values, wrong = dtype(0), [], 0
    for _ in range(n // (2 * L)):
        group = []
        for _ in range(L):
            v = dtype(rng.uniform(-1, 1) * scale)
            if acc > 0 and rng.random() < 0.5:
                d = _square_the_unfused_step_rounds_wrong(acc, dtype, fma)
                v = v if d is None else d
            wrong += int(dtype(acc + v * v) != fma(v, v, acc))
            acc = fma(v, v, acc)[()]
            group.append(v)
        for v in group:
            wrong += int(dtype(acc + v * v) != fma(v, v, acc))
            acc = fma(v, v, acc)[()]
        values += group + [-v for v in group]
    return np.array(values, dtype), wrong


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("scale", [1.0, 2.0**-40, 2.0**40, "integers"])
def test_variance_where_the_square_rounded_first_gives_another_sum(dtype, scale):
    # Where the fma is emulated, the chain takes each step as acc + RN(d * d)
    # and proves it, redoing the steps it cannot: these chains make the
    # unfused step wrong again and again, at every position of the blocks.
    rng = np.random.default_rng(23)
    with np.errstate(all="ignore"):
        if scale == "integers":
            values, wrong = _chain_with_wrong_unfused_steps(dtype, rng, 1.0)
            values = np.where(np.abs(values) > 0.5, np.sign(values), values).astype(dtype)
        else:
            values, wrong = _chain_with_wrong_unfused_steps(dtype, rng, scale)
    assert tw.reduce_mean(values) == 0.0
    assert wrong > 20
    for op in ("reduce_var", "reduce_std"):
        check(op, values, dtype)
        check(op, values[: len(values) // 3], dtype, 0)


@pytest.mark.parametrize("dtype", DTYPES)
def test_variance_of_chains_that_leave_the_proven_range(dtype):
    # tiny and subnormal squares, squares that overflow, an outlier above
    # the running sum, runs of zeros, NaN and infinity after long prefixes
    rng = np.random.default_rng(29)
    f = np.finfo(dtype)
    n = 600
    base = rng.uniform(-1, 1, n)
    tiny = np.sqrt(float(f.smallest_subnormal)) * rng.uniform(0.5, 64, n) * rng.choice([-1, 1], n)
    cases = [
        tiny,
        np.concatenate([base[:50] * 2.0**-60, tiny[50:]]),
        np.concatenate([base[:300], [float(f.max) ** 0.5 * 4], base[301:]]),
        np.concatenate([base[:200], [1e4], base[201:]]),
        np.concatenate([base[:5], [1e6], base[6:]]),
        np.concatenate([np.zeros(130), base[130:]]),
        np.concatenate([base[:130], np.zeros(300), base[430:]]),
        np.zeros(n),
        np.concatenate([base[:400], [np.nan], base[401:]]),
        np.concatenate([base[:400], [np.inf], base[401:]]),
        np.concatenate([[1.0], base[1:] * float(f.eps)]),
        2.0 ** rng.integers(-20, 20, n),
    ]
    for values in cases:
        for op in ("reduce_var", "reduce_std"):
            check(op, values, dtype)


def test_float_mean_divides_by_n_rounded_to_single_precision():
    n = 2**24 + 3  # rounds to 2^24 + 4 in single precision
    x = np.zeros(n, F)
    x[0] = 2**24 + 4
    assert tw.reduce_mean(x) == 1.0
    assert tw.reduce_mean(x.astype(D)) == (2**24 + 4) / n


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", OPS)
def test_empty_input_names_the_sum_or_the_product(op, dtype):
    message = "reduce_prod: zero-length input" if op == "reduce_prod" else "reduce_sum: zero-length input"
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        getattr(tw, op)(np.empty(0, dtype))
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        getattr(tw, op)(np.empty((0, 3), dtype))
