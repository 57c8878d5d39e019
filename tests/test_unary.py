"""exp, log, sqrt, sin, cos, asin, acos: bit for bit against the reference
models of tests/models_unary.py, in full blocks and in the tail, aligned and
not; the printed anchor values; the large-argument rule of sin and cos."""

import numpy as np
import pytest
import tarnwick_ml as tw

import models_unary as m
from helpers import DTYPES, LANES, assert_same_bits, bits, libm, specials, unaligned

FUNCTIONS = ("exp", "log", "sqrt", "sin", "cos", "asin", "acos")
F32, F64 = np.float32, np.float64


def _around(values, dtype, steps=2):
    """Each value and its `steps` neighbours on either side."""
    v = np.asarray(values, dtype=dtype)
    out = [v]
    lo, hi = v, v
    with np.errstate(over="ignore"):
        for _ in range(steps):
            lo, hi = np.nextafter(lo, dtype(-np.inf)), np.nextafter(hi, dtype(np.inf))
            out += [lo, hi]
    return np.concatenate(out)


def _edge_values(name, dtype):
    """The specials of every function and the inputs where this one changes case."""
    f = np.finfo(dtype)
    common = specials(dtype)
    if name == "exp":
        edges = _around([m.EXP_LOW[dtype], m.EXP_FIRST_OVERFLOW[dtype], -m.EXP_LOW[dtype],
                         np.log(f.tiny), np.log(f.smallest_subnormal), -3.8, 0.5 * np.log(2)], dtype)
    elif name == "log":
        split = np.array(0x3F3504F3, np.uint32).view(F32)
        edges = _around([1.0, 1.6, 2.0, split, np.sqrt(2.0), f.tiny, f.smallest_subnormal,
                         f.smallest_subnormal * 3, f.max], dtype)
    elif name in ("sin", "cos"):
        half_pi_multiples = np.arange(-40, 41) * (np.pi / 2)
        # Where the multiple of pi the reduction subtracts reaches 2^15 and
        # 2^26 (a shorter reduction serves below), and multiples of many bits
        # beyond.
        powers = 2.0 ** np.array([14, 15, 25, 26])
        multiples = np.pi * np.concatenate([powers, powers - 0.5, 2.0 ** np.arange(13, 31) - 1])
        edges = _around(np.concatenate([half_pi_multiples, [-8.0, 1e5, 1e6, 1e7], np.pi * np.arange(1, 6) * 1e6,
                                        multiples, -multiples]), dtype, steps=1)
    elif name in ("asin", "acos"):
        edges = _around([0.5, -0.5, 1.0, -1.0, 0.25, 2.0, -2.0, 1e-20, -1e-20], dtype)
    else:
        edges = _around([4.0, 2.0, f.tiny, f.smallest_subnormal], dtype)
    return np.concatenate([common, edges]).astype(dtype)


def _random_values(rng, name, dtype, n):
    f = np.finfo(dtype)
    magnitudes = np.exp(rng.uniform(np.log(f.smallest_subnormal), np.log(f.max), n))
    all_magnitudes = magnitudes * rng.choice([-1.0, 1.0], n)
    domain = {
        "exp": rng.uniform(float(m.EXP_LOW[dtype]) - 5, float(m.EXP_FIRST_OVERFLOW[dtype]) + 5, n),
        "log": np.concatenate([rng.uniform(0, 4, n // 2), magnitudes[: n - n // 2]]),
        "sqrt": magnitudes,
        "sin": rng.uniform(-60, 60, n),
        "cos": rng.uniform(-60, 60, n),
        "asin": rng.uniform(-1.1, 1.1, n),
        "acos": rng.uniform(-1.1, 1.1, n),
    }[name]
    return np.concatenate([all_magnitudes, domain]).astype(dtype)


def _mixed(name, dtype):
    """Edge values shifted through every lane of a block, among random
    neighbours, ending in a partial tail."""
    rng = np.random.default_rng(sum(map(ord, name)) + np.dtype(dtype).itemsize)
    edges = _edge_values(name, dtype)
    noise = _random_values(rng, name, dtype, 1500)
    parts = []
    for shift in range(LANES[dtype]):
        parts += [noise[shift * 10: shift * 10 + shift + 1], rng.permutation(edges)]
    parts.append(noise)
    x = np.concatenate(parts)
    return x[: x.size - x.size % LANES[dtype] + LANES[dtype] - 1]  # a tail of L - 1


@pytest.mark.parametrize("offset", [0, 1])
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", FUNCTIONS)
def test_blocks_and_tail_match_the_model(name, dtype, offset):
    x = _mixed(name, dtype)
    x = unaligned(x, dtype, offset) if offset else x.copy()
    assert_same_bits(getattr(tw, name)(x), m.frame(name, x))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", FUNCTIONS)
def test_every_edge_value_in_the_tail_is_the_math_library(name, dtype):
    edges = _edge_values(name, dtype)
    L = LANES[dtype]
    fn = getattr(tw, name)
    got = np.concatenate([fn(edges[i: i + L - 1]) for i in range(0, edges.size, L - 1)])
    want = m.tail(name, edges)
    assert_same_bits(got, want)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("n", [0, 1, 2, 3, 4, 5, 7, 8, 9, 17])
def test_short_lengths(name, dtype, n):
    x = _mixed(name, dtype)[:n].copy()
    assert_same_bits(getattr(tw, name)(x), m.frame(name, x))
    assert_same_bits(getattr(tw, name)(unaligned(x, dtype)), m.frame(name, x))


def _dec(dtype, *values):
    return np.array(values, dtype=dtype)


_NAN, _INF = np.nan, np.inf
# The printed values: (function, dtype, input, result); `bits` marks results
# given as bit patterns.
ANCHORS = [
    ("exp", F32, [-3.8] * 5, ("bits", [0x3CB742EA] * 4 + [0x3CB742E9])),
    ("log", F32, [1.6] * 5, ("bits", [0x3EF0A452] * 4 + [0x3EF0A451])),
    ("sin", F32, [-8.0] * 5, ("bits", [0xBF7D4694] * 4 + [0xBF7D4695])),
    ("acos", F32, [0.25] * 5, ("bits", [0x3FA8B808] * 4 + [0x3FA8B807])),
    ("exp", F64, [1.0] * 3, [2.7182818284590455, 2.7182818284590455, 2.718281828459045]),
    ("cos", F64, [0.0] * 3, [0.9999999999999999, 0.9999999999999999, 1.0]),
    ("exp", F32, [0.0] * 5, [1.0] * 5),
    ("log", F32, [1.0] * 5, [0.0] * 5),
    ("cos", F32, [0.0] * 5, [1.0] * 5),
    ("exp", F32, [-104, -105, -1e30, -_INF], [0.0] * 4),
    ("exp", F32, [88.72283935546875, 100, 1e30, _INF], [_INF] * 4),
    ("exp", F32, [_NAN] * 4, [_NAN] * 4),
    ("log", F32, [0.0, -0.0, -1, -_INF], [-_INF, -_INF, _NAN, _NAN]),
    ("log", F32, [_INF, _NAN, 1, 2], [_INF, _NAN, 0.0, 0.6931472]),
    ("log", F32, [1e-45] * 4, [-103.27893] * 4),
    ("log", F32, [2.0 ** -126] * 4, [-87.33655] * 4),
    ("log", F64, [5e-324] * 2, [-744.4400719213812] * 2),
    ("sqrt", F32, [4, -1, -0.0, _INF, 2], [2, _NAN, -0.0, _INF, 1.4142135]),
    ("sin", F32, [-0.0, 0.0, _INF, _NAN], [-0.0, 0.0, _NAN, _NAN]),
    ("cos", F32, [_INF, -_INF, _NAN, 0], [_NAN, _NAN, _NAN, 1.0]),
    ("asin", F32, [2, -2, 1, -1], [_NAN, _NAN, 1.5707964, -1.5707964]),
    ("acos", F32, [1, -1, 0, 0.5], [0.0, 3.1415927, 1.5707964, 1.0471976]),
    ("asin", F32, [0.5] * 4, [0.5235988] * 4),
]


@pytest.mark.parametrize("name,dtype,x,want", ANCHORS)
def test_printed_values(name, dtype, x, want):
    if isinstance(want, tuple):
        want = np.array(want[1], dtype=np.uint32 if dtype == F32 else np.uint64).view(dtype)
    assert_same_bits(getattr(tw, name)(np.array(x, dtype=dtype)), np.array(want, dtype=dtype))


def test_exp_is_finite_just_below_the_first_overflowing_input():
    for dtype in DTYPES:
        below = np.nextafter(m.EXP_FIRST_OVERFLOW[dtype], dtype(0))
        r = tw.exp(np.full(LANES[dtype], below, dtype))
        assert np.isfinite(r).all() and (r > np.finfo(dtype).max / 2).all()


def _first_large(name, dtype):
    """The smallest |x| whose lane takes the math library's value."""
    if dtype == F32:
        return F32(2.0 ** 23)
    rule = m.sin_large if name == "sin" else m.cos_large
    invpi = m.TRIG[F64]["INVPI"]
    x = F64((2.0 ** 31 - 0.5) / invpi if name == "sin" else 2.0 ** 30 / invpi)
    while rule(np.array([x])).item():
        x = np.nextafter(x, 0.0)
    while not rule(np.array([x])).item():
        x = np.nextafter(x, np.inf)
    return x


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", ["sin", "cos"])
def test_large_arguments_take_the_math_library_value(name, dtype):
    t = _first_large(name, dtype)
    below = np.nextafter(t, dtype(0))
    large = np.array([t, -t, np.nextafter(t, dtype(np.inf)), t * 3, np.finfo(dtype).max, -np.finfo(dtype).max],
                     dtype)
    near = np.random.default_rng(3).uniform(0.9, 1.0, 6) * t
    small = np.concatenate([[below, -below, np.nextafter(below, dtype(0))], near, -near]).astype(dtype)
    fn = getattr(tw, name)
    L = LANES[dtype]
    # Large lanes among formula lanes in blocks, then each value alone in the tail.
    x = np.empty(2 * (large.size + small.size), dtype)
    x[0::2], x[1::2] = np.concatenate([large, small]), np.concatenate([small, large])
    x = x[: x.size - x.size % L]
    got = fn(x)
    is_large = np.isin(np.abs(x), np.abs(large))
    assert_same_bits(got[is_large], libm(name, dtype)(x[is_large]))
    assert_same_bits(got[~is_large], m.lanes(name, x[~is_large]))
    assert_same_bits(np.concatenate([fn(x[i: i + 1]) for i in range(x.size)]), libm(name, dtype)(x))
    # Right below the threshold the formula, not the library, gives the value.
    assert (bits(m.lanes(name, small)) != bits(libm(name, dtype)(small))).any()


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", ["sin", "cos"])
def test_non_finite_inputs_stay_nan_among_large_arguments(name, dtype):
    x = np.array([np.inf, 1e30 if dtype == F32 else 1e300, -np.inf, np.nan], dtype)
    got = getattr(tw, name)(x)
    assert np.isnan(got[[0, 2, 3]]).all()
    assert_same_bits(got[1:2], libm(name, dtype)(x[1:2]))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", ["exp", "sqrt"])
def test_results_above_the_streaming_store_threshold(name, dtype):
    # From 8 MiB on the blocks are written with streaming stores.
    n = (8 << 20) // np.dtype(dtype).itemsize + 2 * LANES[dtype] + 1
    x = np.random.default_rng(5).uniform(-20, 20, n).astype(dtype)
    x = unaligned(x, dtype)
    got = getattr(tw, name)(x)
    # Windows that start on a block boundary keep the block/tail split.
    L = LANES[dtype]
    for start, stop in ((0, 5000), (n // 2 // L * L, n // 2 // L * L + 5000), ((n - 5000) // L * L, n)):
        assert_same_bits(got[start:stop], m.frame(name, x[start:stop]))
