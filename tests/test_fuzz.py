"""Property-based fuzz of every operation on both dtypes against the reference
models (models_unary, models_reductions, models_linalg; NumPy's IEEE
arithmetic for add, sub, mul and div), bit for bit, NaN equal to any NaN.

Hypothesis draws the structure of each call: lengths across the block (L),
the widest vectors, the scan chunks and the streaming-store threshold;
byte offsets into a larger buffer of garbage (misaligned ones too); and a
mixture of value kinds, which a seeded generator turns into values: the whole
exponent range, subnormals, signed zeros, infinities, quiet and signalling
NaNs with payloads, and the neighbours of every function's range thresholds.
dot, norm and matmul get small integers times a power of two, so that every
summation order of the BLAS is exact.

The "suite" profile runs a fixed, bounded set of examples in seconds;
TARNWICK_FUZZ_PROFILE=long runs many more (for the sanitizer build)."""

import os
from typing import NamedTuple

import numpy as np
import pytest
import tarnwick_ml as tw
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import models_linalg
import models_reductions
import models_unary
from helpers import DTYPES, LANES, assert_same_bits, assert_same_scalar, at_byte_offset, operations

_FIXED = dict(derandomize=True, database=None, deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.register_profile("suite", max_examples=12, **_FIXED)
settings.register_profile("long", max_examples=40, **_FIXED)
PROFILE = settings.get_profile(os.environ.get("TARNWICK_FUZZ_PROFILE", "suite"))

F32, F64 = np.float32, np.float64
UINT = {F32: np.uint32, F64: np.uint64}
FIELDS = {F32: (8, 23), F64: (11, 52)}  # exponent and mantissa bits
STREAMING_BYTES = 8 << 20
# Multiples that end the kernels' loops: the sum's four blocks, the widest
# vectors and their groups of eight, the extrema and index scans' chunks.
LOOP_ENDS = (16, 32, 64, 128, 256, 512, 1024, 2048)
ARITHMETIC = {"add": np.add, "sub": np.subtract, "mul": np.multiply, "div": np.divide}


# ---------------------------------------------------------------- values

def _compose(dtype, sign, exponent, mantissa):
    e_bits, m_bits = FIELDS[dtype]
    u = UINT[dtype]
    fields = (sign.astype(u) << u(e_bits + m_bits)) | (exponent.astype(u) << u(m_bits)) | mantissa.astype(u)
    return fields.view(dtype)


def _fields(kind):
    """A kind given by its IEEE fields: (rng, k, exponent bits, mantissa bits) -> (exponent, mantissa)."""
    def make(rng, k, dtype):
        e_bits, m_bits = FIELDS[dtype]
        exponent, mantissa = kind(rng, k, e_bits, m_bits)
        return _compose(dtype, rng.integers(0, 2, k), np.broadcast_to(exponent, k), np.broadcast_to(mantissa, k))
    return make


def _mantissa(rng, k, low, high):
    return rng.integers(low, high, k, dtype=np.uint64)


def _threshold_values(dtype):
    """The values where some function changes case, both signs, and three
    neighbours on either side of each."""
    f = np.finfo(dtype)
    invpi = models_unary.TRIG[dtype]["INVPI"]
    points = [1.0, 0.5, 2.0**24, 2.0**53, f.tiny, f.max, models_unary.EXP_LOW[dtype],
              models_unary.EXP_FIRST_OVERFLOW[dtype], np.log(f.tiny), np.log(f.smallest_subnormal),
              np.sqrt(0.5), 2.0**23, (2.0**31 - 0.5) / invpi, 2.0**30 / invpi] + [k * np.pi / 2 for k in range(1, 7)]
    magnitudes = np.array(points, dtype).view(UINT[dtype]).astype(np.int64)
    near = (magnitudes[:, None] + np.arange(-3, 4)).ravel().astype(UINT[dtype]).view(dtype)
    return np.concatenate([near, -near])


THRESHOLDS = {d: _threshold_values(d) for d in DTYPES}

KINDS = {
    "log-uniform": _fields(lambda rng, k, e, m: (rng.integers(0, 2**e - 1, k), _mantissa(rng, k, 0, 2**m))),
    "subnormal": _fields(lambda rng, k, e, m: (0, _mantissa(rng, k, 1, 2**m))),
    "zero": _fields(lambda rng, k, e, m: (0, 0)),
    "infinity": _fields(lambda rng, k, e, m: (2**e - 1, 0)),
    "quiet NaN": _fields(lambda rng, k, e, m: (2**e - 1, 2 ** (m - 1) + _mantissa(rng, k, 0, 2 ** (m - 1)))),
    "signalling NaN": _fields(lambda rng, k, e, m: (2**e - 1, _mantissa(rng, k, 1, 2 ** (m - 1)))),
    "threshold": lambda rng, k, dtype: rng.choice(THRESHOLDS[dtype], k),
    "unit": lambda rng, k, dtype: rng.uniform(-1.5, 1.5, k).astype(dtype),
    "moderate": lambda rng, k, dtype: rng.uniform(-800, 800, k).astype(dtype),
}


ORDINARY = ("unit", "moderate", "log-uniform")
SPECIAL = ("subnormal", "zero", "infinity", "quiet NaN", "signalling NaN", "threshold")
# (main kind, special kinds mixed in, the share of elements they take)
mixes = st.tuples(st.sampled_from(ORDINARY), st.lists(st.sampled_from(SPECIAL), max_size=3, unique=True),
                  st.sampled_from([1 / 256, 1 / 16, 1 / 2]))


def mixture(rng, mix, n, dtype):
    """n values of the mix: (values, pool, index into the pool). Long inputs
    repeat a pool of 4096, so that a model per element stays cheap."""
    main, specials, share = mix
    size = n if n <= 1 << 14 else 4096
    pool = KINDS[main](rng, size, dtype)
    if specials:
        special = rng.random(size) < share
        which = rng.integers(0, len(specials), size)
        for k, kind in enumerate(specials):
            where = special & (which == k)
            pool[where] = KINDS[kind](rng, int(where.sum()), dtype)
    index = np.arange(n) if size == n else rng.integers(0, size, n)
    return pool[index], pool, index


def blas_values(rng, n, dtype, exponent, specials):
    """m * 2^exponent with |m| < 16 (so sums of up to 2^16 products stay
    below 2^24), signed zeros among them, and optionally a few infinities and NaNs."""
    m = rng.integers(-15, 16, n).astype(dtype)
    m[m == 0] *= rng.choice(np.array([-1, 1], dtype), int((m == 0).sum()))
    x = np.ldexp(m, exponent).astype(dtype)
    if specials and n:
        kinds = ["infinity", "quiet NaN", "signalling NaN"]
        where = rng.integers(0, n, 2)
        x[where] = KINDS[kinds[rng.integers(0, 3)]](rng, 2, dtype)
    return x


# ---------------------------------------------------------------- placement

class Argument(NamedTuple):
    values: np.ndarray  # what the argument holds
    array: np.ndarray  # the argument itself, inside `buffer`
    buffer: bytearray
    pool: np.ndarray = None  # values = pool[index]
    index: np.ndarray = None


def placed(values, offset, rng):
    """values copied `offset` bytes into a buffer of random bytes: (array, buffer)."""
    raw = bytearray(rng.bytes(offset + values.nbytes + 64))
    return at_byte_offset(values, offset, raw), raw


def lengths(dtype, streaming=False):
    L = LANES[dtype]

    def near(base):
        return st.integers(-2 * L - 1, 2 * L + 1).map(lambda d: max(0, base + d))

    options = [st.integers(0, 70), st.sampled_from([k * c for c in LOOP_ENDS for k in (1, 2, 3)]).flatmap(near),
               st.integers(0, 20_000)]
    if streaming:  # results of 8 MiB and more are written with streaming stores
        options.append(near(STREAMING_BYTES // np.dtype(dtype).itemsize))
    return st.one_of(options)


offsets = st.integers(0, 63)
seeds = st.integers(0, 2**32 - 1)


def draw_arrays(data, dtype, n, arity):
    """arity Arguments of n mixed values, each at its own offset."""
    out = []
    for _ in range(arity):
        rng = np.random.default_rng(data.draw(seeds, label="seed"))
        values, pool, index = mixture(rng, data.draw(mixes, label="values"), n, dtype)
        out.append(Argument(values, *placed(values, data.draw(offsets, label="byte offset"), rng), pool, index))
    return out


# ---------------------------------------------------------------- families

def unary_expected(name, arg):
    n = arg.values.size
    blocks_end = n - n % LANES[arg.values.dtype.type]
    expected = models_unary.lanes(name, arg.pool)[arg.index]
    expected[blocks_end:] = models_unary.tail(name, arg.values[blocks_end:])
    return expected


def elementwise_case(data, name, dtype):
    n = data.draw(lengths(dtype, streaming=True), label="n")
    args = draw_arrays(data, dtype, n, 2 if name in ARITHMETIC else 1)
    if name in ARITHMETIC:
        with np.errstate(all="ignore"):
            expected = ARITHMETIC[name](args[0].values, args[1].values)
    else:
        expected = unary_expected(name, args[0])
    return args, lambda: expected


def vector_case(data, name, dtype):
    n = data.draw(lengths(dtype), label="n")
    args = draw_arrays(data, dtype, n, 1)
    model = getattr(models_reductions, name, None) or (lambda x: models_linalg.scan(name, x))
    return args, lambda: model(args[0].values)


def trace_case(data, name, dtype):
    shape = data.draw(st.tuples(st.integers(0, 70), st.integers(0, 70)), label="shape")
    arg = draw_arrays(data, dtype, shape[0] * shape[1], 1)[0]
    values = arg.values.reshape(shape)
    return [Argument(values, arg.array.reshape(shape), arg.buffer)], lambda: models_linalg.trace(values)


def blas_case(data, name, dtype):
    if name == "matmul":
        m, k, p = data.draw(st.tuples(st.integers(0, 9), st.integers(0, 130), st.integers(0, 9)), label="m, k, p")
        shapes, specials = [(m, k), (k, p)], False
    else:
        n = data.draw(lengths(dtype), label="n")
        shapes, specials = [(n,)] * (2 if name == "dot" else 1), data.draw(st.booleans(), label="specials")
    # Every product and partial sum stays exact: within the range and on its grid.
    low, high = (-74, 52) if dtype == F32 else (-537, 500)
    args = []
    for shape in shapes:
        rng = np.random.default_rng(data.draw(seeds, label="seed"))
        exponent = data.draw(st.integers(low, high), label="exponent")
        values = blas_values(rng, int(np.prod(shape)), dtype, exponent, specials).reshape(shape)
        args.append(Argument(values, *placed(values, data.draw(offsets, label="byte offset"), rng)))
    return args, lambda: getattr(models_linalg, name)(*[a.values for a in args])


FAMILIES = {**{name: elementwise_case for name in (*ARITHMETIC, *models_unary.LANE_FORMULAS, "sqrt")},
            **{name: vector_case for name in (*models_linalg.SCANS, "reduce_sum", "reduce_prod", "reduce_min",
                                              "reduce_max", "reduce_mean", "reduce_var", "reduce_std",
                                              "reduce_any", "reduce_all", "argmax", "argmin")},
            "trace": trace_case, "dot": blas_case, "norm": blas_case, "matmul": blas_case}


def outcome(call):
    try:
        return call(), None
    except RuntimeError as e:  # empty input of the reductions
        return None, str(e)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(("name", "result_type"), [(op[0], op[3]) for op in operations()],
                         ids=[op[0] for op in operations()])
@PROFILE
@given(data=st.data())
def test_every_operation_matches_its_model(name, result_type, dtype, data):
    args, model = FAMILIES[name](data, name, dtype)
    before = [bytes(a.buffer) for a in args]
    got, error = outcome(lambda: getattr(tw, name)(*[a.array for a in args]))
    expected, expected_error = outcome(model)
    assert [bytes(a.buffer) for a in args] == before  # the bytes around the inputs too
    assert error == expected_error
    if error:
        return
    assert type(got) is result_type
    if result_type is np.ndarray:
        assert_same_bits(got, expected)
    elif result_type is float:
        assert_same_scalar(got, expected, dtype)
    else:
        assert got == expected
