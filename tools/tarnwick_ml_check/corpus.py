"""A fixed corpus of inputs for every operation, the same bits on every platform.

Every input is built from integer bit patterns and a seeded integer generator
(splitmix64 in NumPy's wrapping uint64 arithmetic), never through a math
function, so every machine and every NumPy version builds the same arrays.

Element-wise inputs are windows onto one shuffled pool of values per dtype
(specials, signalling NaNs with payloads, subnormals, runs of neighbouring
floats around every range threshold and large-argument cut-over, random
values), tiled to the length of the call. An element's result in a full block
depends only on its value, so the results over the pool predict every
element-wise call, up to results of streaming-store size."""

import functools
from dataclasses import dataclass, field

import numpy as np

DTYPES = ("float32", "float64")
UINT = {"float32": np.uint32, "float64": np.uint64}
LANES = {"float32": 4, "float64": 2}
_FRACTION_BITS = {"float32": 23, "float64": 52}
_BIAS = {"float32": 127, "float64": 1023}

BINARY = ("add", "sub", "mul", "div")
UNARY = ("exp", "log", "sqrt", "sin", "cos", "asin", "acos")
REDUCTIONS = ("reduce_sum", "reduce_prod", "reduce_mean", "reduce_var", "reduce_std", "reduce_min",
              "reduce_max", "argmax", "argmin", "reduce_any", "reduce_all")
SCANS = ("cumsum", "cumprod")
OPERATIONS = BINARY + UNARY + REDUCTIONS + SCANS + ("matmul", "trace", "norm", "dot")

POOL_SIZE = 2048
# The second operand of a binary call reads the pool this far ahead of the first.
PAIR_SHIFT = POOL_SIZE // 2 + 1

# Block and tail splits, the extrema and index-search chunks of every target
# (512 to 2048 floats), and a result above the 8 MiB streaming-store threshold
# (offset 1 leaves the input unaligned).
_SHORT = (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 127, 129, 255, 257, 511, 512, 513,
          1023, 1024, 1025, 2047, 2048, 2049, 4095, 4097, 8193, 20011)
ELEMENTWISE_LENGTHS = tuple((n, o) for n in _SHORT for o in (0, 1))
STREAMING_LENGTHS = {"float32": ((2**21 + 3, 1),), "float64": ((2**20 + 1, 1),)}
REDUCTION_KINDS = ("moderate", "mixed", "zeros", "nan_lane", "full_range", "near_one", "integers",
                   "one_nonzero", "one_zero")
# Long enough for lane accumulators to lose their small addends.
LONG_REDUCTIONS = tuple((1_000_003, 1, kind) for kind in ("moderate", "mixed", "near_one"))
SCAN_LENGTHS = (0, 1, 2, 3, 5, 17, 100, 700)
MATMUL_SHAPES = (((0, 3), (3, 0)), ((3, 0), (0, 3)), ((1, 1), (1, 1)), ((3, 4), (4, 3)), ((5, 5), (5, 5)),
                 ((7, 2), (2, 7)), ((17, 9), (9, 13)), ((24, 40), (40, 24)), ((3, 4), (3, 4)), ((2, 3), (4, 2)))
TRACE_SHAPES = ((0, 3), (3, 0), (1, 1), (3, 4), (4, 3), (5, 5), (17, 9), (100, 100))
DOT_LENGTHS = (0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33, 100, 1023, 1025, 4097, 20011)

_GOLDEN = 0x9E3779B97F4A7C15
_MASK64 = (1 << 64) - 1


class Rng:
    """splitmix64: the same integer stream on every platform."""

    def __init__(self, seed):
        self._state = seed & _MASK64

    def bits64(self, n):
        steps = np.arange(1, n + 1, dtype=np.uint64) * np.uint64(_GOLDEN)
        z = steps + np.uint64(self._state)
        self._state = (self._state + n * _GOLDEN) & _MASK64
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        return z ^ (z >> np.uint64(31))

    def below(self, bound, n):
        """n integers in [0, bound)."""
        return (self.bits64(n) >> np.uint64(11)) % np.uint64(bound)

    def bits(self, dtype, n):
        """n random bit patterns of the dtype's width."""
        return (self.bits64(n) >> np.uint64(64 - 8 * np.dtype(dtype).itemsize)).astype(UINT[dtype])


def from_bits(bits, dtype):
    return np.asarray(bits, dtype=UINT[dtype]).view(dtype)


def _floats(rng, dtype, n, exp_low, exp_high, signed=True):
    """Random values 2^e * 1.f with e in [exp_low, exp_high], built from their fields."""
    fb = _FRACTION_BITS[dtype]
    u = UINT[dtype]
    exponent = (rng.below(exp_high - exp_low + 1, n).astype(np.int64) + exp_low + _BIAS[dtype]).astype(u)
    fraction = rng.bits(dtype, n) >> u(8 * np.dtype(dtype).itemsize - fb)
    sign = (rng.below(2, n).astype(u) << u(8 * np.dtype(dtype).itemsize - 1)) if signed else u(0)
    return from_bits(sign | (exponent << u(fb)) | fraction, dtype)


_SPECIALS = {
    "float32": (0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7FC00001,
                0x7FFFFFFF, 0x7FA00000, 0x7F800001, 0xFFBFFFFF, 0x7F812345, 0x00000001, 0x80000001,
                0x007FFFFF, 0x807FFFFF, 0x00400000, 0x3F800000, 0xBF800000, 0x3F000000, 0x40000000,
                0x7F7FFFFF, 0xFF7FFFFF, 0x00800000, 0x80800000),
    "float64": (0x0000000000000000, 0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
                0x7FF8000000000000, 0xFFF8000000000000, 0x7FF8000000000001, 0x7FFFFFFFFFFFFFFF,
                0x7FF4000000000000, 0x7FF0000000000001, 0xFFF7FFFFFFFFFFFF, 0x7FF0123456789ABC,
                0x0000000000000001, 0x8000000000000001, 0x000FFFFFFFFFFFFF, 0x800FFFFFFFFFFFFF,
                0x0008000000000000, 0x3FF0000000000000, 0xBFF0000000000000, 0x3FE0000000000000,
                0x4000000000000000, 0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF, 0x0010000000000000,
                0x8010000000000000),
}

_INVPI64 = float.fromhex("0x1.45f306dc9c883p-2")

# Range thresholds and large-argument cut-overs (positive; both signs are used).
_THRESHOLDS = {
    "float32": (
        -104.0, 88.72283935546875, 87.33654, 103.97208,  # exp: zero, overflow, library underflow
        2.0**-126, 1.0, 0.70710677, 3.4028235e38,        # log: scaling, one, mantissa split, max
        2.0**23, 3.1415927, 1.5707964, 2.0**31,          # sin, cos: large arguments, pi, pi/2
        0.5,                                            # asin, acos: polynomial switch
    ),
    "float64": (
        -1000.0, 709.7827128933841, 708.3964185322641, 745.1332191019411,
        2.0**-1022, 1.0, 0.7071067690849304, 0.7071067811865476, 1.7976931348623157e308,
        (2.0**31 - 0.5) / _INVPI64, 2.0**30 / _INVPI64, 3.141592653589793, 1.5707963267948966, 2.0**31,
        0.5,
    ),
}
_RUN = 12


def _neighbours(dtype):
    """Runs of 2 * _RUN + 1 consecutive floats around each threshold, and the
    smallest subnormals, in both signs."""
    u = UINT[dtype]
    sign = u(1) << u(8 * np.dtype(dtype).itemsize - 1)
    centres = np.abs(np.array(_THRESHOLDS[dtype], dtype=dtype)).view(u).astype(np.int64)
    runs = (centres[:, None] + np.arange(-_RUN, _RUN + 1)).ravel()
    runs = runs[runs >= 0].astype(u)
    runs = np.concatenate([runs, np.arange(0, _RUN + 1, dtype=u)])
    return np.concatenate([runs, runs | sign])


def pool(dtype):
    """The element-wise pool: POOL_SIZE values of the dtype in a fixed shuffled order."""
    rng = Rng(0x7A726E77 + LANES[dtype])
    fixed = np.concatenate([np.array(_SPECIALS[dtype], dtype=UINT[dtype]), _neighbours(dtype)])
    rest = POOL_SIZE - fixed.size
    full = rng.bits(dtype, rest // 4)
    # Exponents from 2^-30 to 2^35: every function's interesting range.
    moderate = _floats(rng, dtype, rest - rest // 4, -30, 35).view(UINT[dtype])
    values = np.concatenate([fixed, full, moderate])
    order = np.argsort(rng.bits64(values.size), kind="stable")
    return from_bits(values[order], dtype)


def reduction_values(rng, kind, dtype, n):
    """Inputs for the reductions and scans, by kind."""
    if kind == "moderate":
        return _floats(rng, dtype, n, -4, 4)
    if kind == "full_range":
        return from_bits(rng.bits(dtype, n), dtype)
    if kind == "near_one":
        return _floats(rng, dtype, n, -1, 0, signed=False)
    if kind == "integers":
        return rng.below(10, n).astype(dtype)
    if kind == "zeros":
        choices = np.array([0.0, -0.0, 1.0, -1.0, 0.0, -0.0, np.nan], dtype=dtype)
        return choices[rng.below(choices.size, n)]
    if kind == "nan_lane":
        v = _floats(rng, dtype, n, -4, 4)
        v[::4] = np.nan
        return v
    if kind == "mixed":
        v = _floats(rng, dtype, n, -4, 4)
        specials = from_bits(np.array(_SPECIALS[dtype], dtype=UINT[dtype]), dtype)
        hits = rng.below(20, n) == 0
        v[hits] = specials[rng.below(specials.size, n)[hits]]
        return v
    if kind in ("one_nonzero", "one_zero"):
        v = np.zeros(n, dtype) if kind == "one_nonzero" else _floats(rng, dtype, n, -4, 4)
        if n:
            v[int(rng.below(n, 1)[0])] = 1.0 if kind == "one_nonzero" else -0.0
        return v
    raise ValueError(kind)


@dataclass
class Call:
    op: str
    dtype: str
    args: tuple
    about: dict
    # Element-wise calls: the pool index of each element of the (first) operand.
    pool_index: np.ndarray | None = field(default=None, repr=False)


def _placed(values, offset):
    """A C-contiguous, writable array whose data starts `offset` elements into its buffer."""
    base = np.empty(values.size + offset, values.dtype)
    base[offset:] = values
    return base[offset:]


def elementwise_calls(op, dtype):
    p = pool(dtype)
    rng = Rng(hash_name(op, dtype))
    for n, offset in ELEMENTWISE_LENGTHS + STREAMING_LENGTHS[dtype]:
        start = int(rng.below(POOL_SIZE, 1)[0])
        index = (start + np.arange(n, dtype=np.int64)) % POOL_SIZE
        args = [_placed(p[index], offset)]
        if op in BINARY:
            args.append(_placed(p[(index + PAIR_SHIFT) % POOL_SIZE], offset))
        yield Call(op, dtype, tuple(args), {"n": n, "offset": offset, "pool_start": start}, index)


def pool_pair(dtype):
    """The operands whose results form the element-wise reference tables."""
    p = pool(dtype)
    return p, np.roll(p, -PAIR_SHIFT)


@functools.lru_cache(maxsize=1)
def _reduction_inputs(dtype):
    """The inputs every reduction shares, built once per dtype."""
    rng = Rng(hash_name("reductions", dtype))
    cases = [(n, o, k) for n in _SHORT for o in (0, 1) for k in REDUCTION_KINDS] + list(LONG_REDUCTIONS)
    return [(_placed(reduction_values(rng, kind, dtype, n), offset), {"n": n, "offset": offset, "kind": kind})
            for n, offset, kind in cases]


def reduction_calls(op, dtype):
    for x, about in _reduction_inputs(dtype):
        yield Call(op, dtype, (x,), about)


def scan_calls(op, dtype):
    rng = Rng(hash_name(op, dtype))
    for n in SCAN_LENGTHS:
        for offset in (0, 1):
            for kind in ("mixed", "near_one"):
                yield Call(op, dtype, (_placed(reduction_values(rng, kind, dtype, n), offset),),
                           {"n": n, "offset": offset, "kind": kind})


def _matrix(rng, dtype, shape, kind):
    rows, cols = shape
    return _placed(reduction_values(rng, kind, dtype, rows * cols), 0).reshape(rows, cols)


def matrix_calls(op, dtype):
    rng = Rng(hash_name(op, dtype))
    if op == "matmul":
        for a, b in MATMUL_SHAPES:
            kind = "mixed" if a == (5, 5) else "moderate"
            yield Call(op, dtype, (_matrix(rng, dtype, a, kind), _matrix(rng, dtype, b, kind)),
                       {"shapes": f"{a} @ {b}", "kind": kind})
    elif op == "trace":
        for shape in TRACE_SHAPES:
            for kind in ("moderate", "mixed"):
                yield Call(op, dtype, (_matrix(rng, dtype, shape, kind),), {"shape": shape, "kind": kind})
    else:
        lengths = [(n, n) for n in DOT_LENGTHS] + ([(3, 4)] if op == "dot" else [])
        for n, m in lengths:
            for offset in (0, 1):
                for kind in ("moderate", "mixed"):
                    args = [_placed(reduction_values(rng, kind, dtype, n), offset)]
                    if op == "dot":
                        args.append(_placed(reduction_values(rng, kind, dtype, m), offset))
                    yield Call(op, dtype, tuple(args), {"n": n, "offset": offset, "kind": kind})


def hash_name(op, dtype):
    """A seed per operation and dtype that is the same everywhere (unlike hash())."""
    seed = 0
    for c in f"{op}/{dtype}".encode():
        seed = (seed * 131 + c) & _MASK64
    return seed


def calls(op, dtype):
    """Every call of the corpus for one operation and dtype, in a fixed order."""
    if op in BINARY or op in UNARY:
        return elementwise_calls(op, dtype)
    if op in REDUCTIONS:
        return reduction_calls(op, dtype)
    if op in SCANS:
        return scan_calls(op, dtype)
    return matrix_calls(op, dtype)
