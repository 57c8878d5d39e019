"""reduce_min, reduce_max, argmax, argmin: the lane, across-lane and step
rules of the reference models, bit for bit, NaN and signed-zero cases first."""

import ctypes
import ctypes.util
import platform

import numpy as np
import pytest
import tarnwick_ml as tw

import models_reductions as model
from helpers import DTYPES, LANES, assert_same_scalar, bits, block_sizes, unaligned

F, D = np.float32, np.float64
NAN = np.nan
EXTREMA = ("reduce_min", "reduce_max")
INDEX = ("argmax", "argmin")
SIGNALLING = {F: (0x7FA00000, 0xFF800001, 0x7F800001, 0x7FBFFFFF),
              D: (0x7FF4000000000000, 0xFFF0000000000001, 0x7FF7FFFFFFFFFFFF)}
# Long enough for several chunks of the widest vectors, plus a partial one.
LONG = (1024 * 3 + 517, 20_011)


def signalling(dtype, k=0):
    """One of the dtype's signalling NaN bit patterns, as a scalar of that dtype."""
    pattern = SIGNALLING[dtype][k % len(SIGNALLING[dtype])]
    return np.array([pattern], dtype=bits(np.zeros(1, dtype)).dtype).view(dtype)[0]


def is_signalling_bits(x):
    return bool(np.all(np.isin(bits(x), np.array(SIGNALLING[x.dtype.type], dtype=bits(x).dtype))))


def quieted_widening(pattern):
    """The double that the hardware widens a float32 NaN to: sign and payload
    kept, the quiet bit set."""
    return (pattern & 0x80000000) << 32 | 0x7FF8000000000000 | (pattern & 0x3FFFFF) << 29


def check(op, x, offset=1):
    x = unaligned(x, x.dtype, offset)
    before = x.copy()
    got, want = getattr(tw, op)(x), getattr(model, op)(x)
    if op in INDEX:
        assert type(got) is int and got == want, (got, want)
    else:
        assert_same_scalar(got, want, x.dtype)
    np.testing.assert_array_equal(x.view(np.uint8), before.view(np.uint8))


@pytest.mark.parametrize("op, values, dtype, expected", [
    ("reduce_min", [3, 1, 2], F, 1.0),
    ("reduce_min", [NAN, 1, 2], F, NAN),  # short path, NaN first
    ("reduce_min", [1, NAN, 2], F, 1.0),
    ("reduce_min", [1, NAN], F, 1.0),
    ("reduce_min", [1, NAN], D, NAN),  # one block of two lanes
    ("reduce_max", [1, NAN], D, NAN),
    ("reduce_min", [1, NAN, 2], D, NAN),  # 2 is the tail
    ("reduce_max", [1, NAN, 2], D, NAN),
    ("reduce_min", [NAN, 1, 2, 3], F, NAN),  # lane 0 holds only a NaN
    ("reduce_min", [NAN, 1, 2, 3, 0, 5, 6, 7], F, 0.0),
    ("reduce_min", [1, 2, 3, 4, NAN], F, 1.0),  # NaN in the tail
    ("reduce_max", [NAN, 1, 1, 1, NAN, 2, 2, 2], F, NAN),
    ("reduce_max", [NAN, 1, 1, 1, NAN, 2, 2, 2], D, 2.0),
    ("reduce_min", [0.0, -0.0, 1, 2], F, -0.0),
    ("reduce_min", [0.0, -0.0], F, 0.0),  # short path keeps the first
    ("reduce_min", [0.0, -0.0], D, -0.0),
    ("reduce_max", [-0.0, 0.0], F, -0.0),
    ("reduce_max", [-0.0, 0.0], D, 0.0),
    ("reduce_min", [-0.0], F, -0.0),
    ("reduce_max", [NAN], D, NAN),
    # the lane stages settle -0.0; a zero of the other sign in the tail stays out
    ("reduce_min", [0.0, 1, -0.0, 1, 0.0], D, -0.0),
    ("reduce_max", [-0.0, -1, 0.0, -1, -0.0], D, 0.0),
    ("reduce_max", [-np.inf, NAN, -np.inf, NAN], D, NAN),
    ("reduce_min", [np.inf, 1, np.inf, 1, NAN, 1, np.inf, 1], F, 1.0),
    ("reduce_min", [np.inf, 1, 1, 1, NAN, 1, 1, 1], F, 1.0),
])
def test_documented_values(op, values, dtype, expected):
    x = np.array(values, dtype=dtype)
    assert_same_scalar(getattr(tw, op)(x), dtype(expected), dtype)
    check(op, x)


@pytest.mark.parametrize("op, values, expected", [
    ("argmax", [1, 3, 3], 1),
    ("argmax", [NAN, 5, 7], 0),
    ("argmax", [1, NAN, 7], 2),
    ("argmax", [-0.0, 0.0], 0),
    ("argmin", [0.0, -0.0], 0),
    ("argmin", [3, 1, 1], 1),
    ("argmin", [NAN, 5, -7], 0),
    ("argmax", [4.0], 0),
    ("argmin", [NAN], 0),
    ("argmax", [2, NAN, NAN, 1], 0),
])
@pytest.mark.parametrize("dtype", DTYPES)
def test_documented_indices(op, values, expected, dtype):
    got = getattr(tw, op)(np.array(values, dtype=dtype))
    assert type(got) is int and got == expected


def _random(rng, n, dtype, kind):
    if kind == "uniform":
        return rng.uniform(-1e3, 1e3, n).astype(dtype)
    if kind == "few distinct":  # many ties, zeros of both signs among them
        return rng.choice(np.array([-0.0, 0.0, 1.0, -1.0, 2.0], dtype), n)
    if kind == "non-negative zeros":  # the minimum is a zero; its sign decides
        return rng.choice(np.array([0.0, 0.0, 0.0, -0.0, 3.0, 5.0], dtype), n)
    if kind == "non-positive zeros":
        return rng.choice(np.array([-0.0, -0.0, -0.0, 0.0, -3.0, -5.0], dtype), n)
    if kind == "quiet NaNs":
        x = rng.uniform(-1e3, 1e3, n).astype(dtype)
        x[rng.random(n) < 0.3] = NAN
        return x
    if kind == "infinities and NaNs":
        return rng.choice(np.array([np.inf, -np.inf, NAN, -NAN, 1.0], dtype), n)
    raise ValueError(kind)


KINDS = ("uniform", "few distinct", "non-negative zeros", "non-positive zeros", "quiet NaNs",
         "infinities and NaNs")


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", EXTREMA + INDEX)
def test_random_inputs_over_every_block_and_tail_length(op, dtype):
    rng = np.random.default_rng(17)
    for n in block_sizes(dtype)[1:] + [LONG[0]]:
        for kind in KINDS:
            check(op, _random(rng, n, dtype, kind), offset=int(rng.integers(2)))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", EXTREMA + INDEX)
def test_long_inputs_with_the_extreme_late(op, dtype):
    rng = np.random.default_rng(19)
    n = LONG[1]
    x = rng.uniform(-1.0, 1.0, n).astype(dtype)
    for i in (n - 1, n - 5, n // 2 + 3, 1023, 512, 7):
        y = x.copy()
        y[i] = 5.0 if op in ("reduce_max", "argmax") else -5.0
        y[i + 1:][::97] = y[i]  # later ties: the first one counts
        check(op, y)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", EXTREMA)
def test_a_lane_of_nothing_but_nans(op, dtype):
    L = LANES[dtype]
    for n in (L, 2 * L + 1, 1001, LONG[0]):
        for lane in range(L):
            x = np.linspace(-7, 7, n).astype(dtype)
            x[lane:n // L * L:L] = NAN
            check(op, x)
            x[lane] = 1.0  # one number makes the lane count again
            check(op, x)
            x[: n // L * L] = NAN  # all lanes
            check(op, x)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", EXTREMA)
def test_infinity_as_the_extreme_of_a_lane_among_nans(op, dtype):
    worst = np.inf if op == "reduce_min" else -np.inf
    for n in (LANES[dtype] * 3, 2050, LONG[0]):
        x = np.full(n, NAN, dtype)
        x[n // 2] = worst
        check(op, x)
        x[:] = worst
        check(op, x)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", EXTREMA)
def test_the_sign_of_a_zero_extreme_in_every_chunk_position(op, dtype):
    # the preferred zero (-0.0 for min, +0.0 for max) appears once, anywhere
    preferred, other = (-0.0, 0.0) if op == "reduce_min" else (0.0, -0.0)
    sign = 1.0 if op == "reduce_min" else -1.0
    n = LONG[0]
    rng = np.random.default_rng(23)
    for i in list(range(0, 16)) + [1023, 1024, 2048 + 9, n // 4 * 4 - 1, n - 1, n - 2]:
        x = sign * rng.uniform(1, 2, n).astype(dtype)
        x[rng.random(n) < 0.2] = other
        x[i] = preferred
        check(op, x)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", EXTREMA)
def test_signalling_nans_turn_their_lane_to_nan_until_the_next_number(op, dtype):
    rng = np.random.default_rng(29)
    L = LANES[dtype]
    for n in (1, 2, 3, L, L + 1, 2 * L, 3 * L + 1, 37, 1000, LONG[0]):
        for trial in range(6):
            x = rng.uniform(-10, 10, n).astype(dtype)
            x[rng.random(n) < 0.1] = NAN
            where = rng.integers(0, n, size=1 + trial % 3)
            if trial == 0:
                where = [0]  # a lane that starts signalling also drops its next element
            if trial == 1:
                where = [n - 1]  # in the tail or in the last block
            if trial == 2 and n >= 2 * L:
                where = [n // L * L - L + k for k in range(L)]  # the last block: all lanes NaN
            for j, i in enumerate(where):
                x[i] = signalling(dtype, j + trial)
            check(op, x)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", EXTREMA)
def test_signalling_nan_bits_come_back_from_one_element_and_the_short_path(op, dtype):
    for pattern in SIGNALLING[dtype]:
        s = np.array([pattern], dtype=bits(np.zeros(1, dtype)).dtype).view(dtype)
        got = np.array([getattr(tw, op)(s)]).view(np.uint64)[0]
        assert got == (pattern if dtype == D else quieted_widening(pattern)), hex(got)
    x = np.array([0.0, 1.0, -1.0], F)
    x[0] = signalling(F)  # the short path keeps x[0], even a signalling NaN
    got = np.array([getattr(tw, op)(x)]).view(np.uint64)[0]
    assert is_signalling_bits(x[:1]) and got == quieted_widening(SIGNALLING[F][0]), hex(got)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", INDEX)
def test_signalling_nans_are_never_chosen(op, dtype):
    x = np.linspace(-3, 3, 1001).astype(dtype)
    x[::7] = signalling(dtype)
    check(op, x)
    x[0] = signalling(dtype, 1)
    assert getattr(tw, op)(x) == 0


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", EXTREMA + INDEX)
def test_empty_input_names_the_operation(op, dtype):
    with pytest.raises(RuntimeError, match=f"^{op}: zero-length input$"):
        getattr(tw, op)(np.empty(0, dtype))


@pytest.mark.skipif(platform.machine() not in ("x86_64", "AMD64"), reason="x86 exception flag values")
@pytest.mark.parametrize("op", EXTREMA)
def test_the_callers_floating_point_flags_are_kept(op):
    # The x86 scan uses the invalid-operation flag to spot NaNs; it must leave
    # the flags as a plain scan would: a raised flag stays raised, and NaN-free
    # input raises none.
    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    fe_invalid, fe_all = 0x01, 0x3D
    x = np.linspace(-1, 1, 10_001)
    libm.feclearexcept(fe_all)
    getattr(tw, op)(x)
    assert libm.fetestexcept(fe_invalid) == 0
    libm.feraiseexcept(fe_invalid)
    getattr(tw, op)(x)
    assert libm.fetestexcept(fe_invalid) == fe_invalid
    # A NaN compared raises the flag, wherever it sits: in a full block or in the tail.
    for where in (5, 10_000):
        with_nan = x.copy()
        with_nan[where] = np.nan
        libm.feclearexcept(fe_all)
        getattr(tw, op)(with_nan)
        assert libm.fetestexcept(fe_invalid) == fe_invalid, where
    libm.feclearexcept(fe_all)
