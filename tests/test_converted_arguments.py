"""Arguments the second dispatch pass converts (another real dtype, a 1-D
array with any strides, a matrix in another order): every operation gives
the bits it gives on the converted copy, np.ascontiguousarray(x.astype(T)),
for every length across the blocks, the tails and the chunks the kernels
convert in; and the conversion warns, fails and falls back to the float64
overload exactly as NumPy's cast makes it."""

import ctypes
import itertools
import mmap
import sys
import warnings
import zlib

import numpy as np
import pytest
import tarnwick_ml as tw

from helpers import assert_same_bits, assert_same_outcome, copied_bytes, operations, outcome

# Every tail length, and past the chunk edges of the conversion (256, 1024
# and 2048 float32, 128, 512 and 1024 float64 elements; 4103 reaches a
# third chunk where whole blocks are chunked, as in reduce_min).
LENGTHS = (0, 1, 3, 4, 6, 259, 2050, 4103)
# Matrix sides; 300 takes a diagonal past the chunks it is converted in.
SIDES = (0, 1, 2, 3, 5, 17, 40, 300)


def _halves(rng, n, bits):
    """Integers halfway between two neighbours of float32 (and float64): the
    ties that round to even, and their neighbours."""
    shift = rng.integers(0, bits - 25, n, dtype=np.int64)
    odd = rng.integers(1 << 23, 1 << 24, n, dtype=np.int64) | 1
    near = rng.integers(-1, 2, n)
    return (odd * 2 + 1) * (np.int64(1) << shift) + near


def source_values(rng, dtype, n):
    """Values of the source dtype that exercise its conversion: the whole
    range of an integer type with rounding ties, quiet NaNs and infinities of
    a float (none that NumPy's cast would warn about: see the warning tests)."""
    d = np.dtype(dtype)
    if d == np.bool_:
        return rng.integers(0, 2, n).astype(bool)
    if d.kind in "iu":
        info = np.iinfo(d)
        v = rng.integers(info.min, info.max, n, dtype=d, endpoint=True)
        if d.itemsize >= 4:
            ties = _halves(rng, n, 8 * d.itemsize - (d.kind == "i")).astype(d)
            v = np.where(rng.integers(0, 2, n) == 1, ties, v)
        v[: min(n, 2)] = (info.max, info.min)[: min(n, 2)]
        return v
    if d == np.float16:
        v = rng.integers(0, 1 << 16, n, dtype=np.uint16)
        signalling = ((v & 0x7C00) == 0x7C00) & ((v & 0x3FF) != 0) & ((v & 0x200) == 0)
        return (v | np.where(signalling, 0x200, 0).astype(np.uint16)).view(np.float16)
    v = rng.uniform(-3.0, 3.0, n) * 10.0 ** rng.integers(-30, 30, n)
    v[rng.integers(0, 40, n) == 0] = np.nan
    v[rng.integers(0, 40, n) == 0] = -np.inf
    return v.astype(dtype)


# Argument kinds: make(values, rng) -> an array holding exactly those values.
def _strided(step):
    def make(v, rng):
        n = len(v)
        base = source_values(rng, v.dtype, abs(step) * n + 3)
        view = base[1::step] if step > 0 else base[-2::step]
        view = view[:n]
        view[...] = v
        return view

    return make


def _column(v, rng):
    a = np.zeros((len(v), 3), v.dtype)
    a[:, 1] = v
    return a[:, 1]


KINDS = {
    "contiguous": lambda v, rng: v.copy(),
    "stride 2": _strided(2),
    "stride 3": _strided(3),
    "stride -1": _strided(-1),
    "stride -2": _strided(-2),
    "column": _column,
}
SOURCES = ("int8", "int16", "int32", "int64", "uint8", "uint32", "uint64", "bool", "float16", "float32", "float64")
MATRIX_KINDS = {
    "contiguous": lambda a: a.copy(),
    "Fortran-ordered": lambda a: np.asfortranarray(a),
    "transposed": lambda a: np.ascontiguousarray(a.T).T,
    "every other row": lambda a: np.repeat(a, 2, axis=0)[::2],
}


def served_dtype(args):
    """The overload a call is served by: the one whose dtype every argument
    has as a C-contiguous array (first pass), else float32 (second pass)."""
    for d in (np.float32, np.float64):
        if all(a.dtype == d and a.flags.c_contiguous for a in args):
            return d
    return np.float32


def domain(name, v):
    """Keeps asin and acos mostly inside [-1, 1] so their lane formulas run."""
    if name in ("asin", "acos") and v.dtype.kind == "f":
        with np.errstate(invalid="ignore", over="ignore"):
            return (v / np.array(1e30, v.dtype)).astype(v.dtype) if v.dtype != np.float16 else v
    return v


VECTOR_CASES = [pytest.param(name, arity, source, id=f"{name}-{source}")
                for name, arity, matrix, _ in operations() if not matrix for source in SOURCES]


@pytest.mark.parametrize(("name", "arity", "source"), VECTOR_CASES)
def test_converted_vector_argument_gives_the_bits_of_its_converted_copy(name, arity, source):
    fn = getattr(tw, name)
    rng = np.random.default_rng(zlib.crc32(f"{name} {source}".encode()))
    for kind, make in KINDS.items():
        if kind == "contiguous" and source in ("float32", "float64"):
            continue  # read in place, no conversion
        for n in LENGTHS:
            args = [make(domain(name, source_values(rng, source, n)), rng) for _ in range(arity)]
            before = [a.copy() for a in args]
            served = served_dtype(args)
            copies = [np.ascontiguousarray(a.astype(served)) for a in args]
            try:
                assert_same_outcome(outcome(fn, args), outcome(fn, copies))
            except AssertionError as e:
                raise AssertionError(f"{kind}, n = {n}: {e}") from None
            for a, b in zip(args, before, strict=True):
                assert a.tobytes() == b.tobytes()


@pytest.mark.parametrize("name", [n for n, arity, matrix, _ in operations() if arity == 2 and not matrix])
@pytest.mark.parametrize("position", [0, 1])
def test_one_converted_argument_beside_a_contiguous_one(name, position):
    fn = getattr(tw, name)
    rng = np.random.default_rng(position)
    for n in LENGTHS:
        args = [source_values(rng, np.float32, n), source_values(rng, np.float32, n)]
        args[position] = _strided(-2)(source_values(rng, np.int64, n), rng)
        copies = [np.ascontiguousarray(a.astype(np.float32)) for a in args]
        assert_same_outcome(outcome(fn, args), outcome(fn, copies))


MATRIX_CASES = [pytest.param(name, arity, source, kind, id=f"{name}-{source}-{kind}")
                for name, arity, matrix, _ in operations() if matrix
                for source in ("int32", "int64", "float16", "float32", "float64") for kind in MATRIX_KINDS
                if not (kind == "contiguous" and source in ("float32", "float64"))]


@pytest.mark.parametrize(("name", "arity", "source", "kind"), MATRIX_CASES)
def test_converted_matrix_argument_gives_the_bits_of_its_converted_copy(name, arity, source, kind):
    fn = getattr(tw, name)
    rng = np.random.default_rng(zlib.crc32(f"{name} {source} {kind}".encode()))
    for side in SIDES:
        # Small integers: every order of the BLAS sums them exactly.
        args = [MATRIX_KINDS[kind](rng.integers(-8, 8, (side, side)).astype(source)) for _ in range(arity)]
        copies = [np.ascontiguousarray(a.astype(served_dtype(args))) for a in args]
        assert_same_outcome(outcome(fn, args), outcome(fn, copies))


@pytest.mark.parametrize("name", ["add", "exp", "reduce_sum", "reduce_var", "reduce_min", "reduce_max", "argmax",
                                  "reduce_all", "cumsum"])
@pytest.mark.parametrize("source", ["int32", "float64 stride 2"])
def test_converted_argument_is_read_without_a_copy(name, source):
    n = 1 << 16
    x = np.arange(n, dtype=np.int32) if source == "int32" else np.arange(2.0 * n)[::2]
    fn = getattr(tw, name)
    args = (x, x) if name == "add" else (x,)
    # A copy of the argument would be traced as at least its n float32 values.
    assert copied_bytes(fn, *args) < n


@pytest.mark.parametrize("name", ["reduce_min", "reduce_max"])
@pytest.mark.parametrize("source", ["int32", "float32", "float16"])
def test_the_extremum_is_found_in_every_chunk_of_a_converted_argument(name, source):
    # The table's values hold an extreme near the start; here it moves
    # across the chunk edges.
    fn, n = getattr(tw, name), 4103
    rng = np.random.default_rng(zlib.crc32(f"{name} {source}".encode()))
    for kind, make in KINDS.items():
        for at in (0, 1, 2047, 2048, 2049, 4095, 4096, 4101, 4102):
            v = (np.arange(n) % 7 + 100).astype(source)
            v[at] = 1 if name == "reduce_min" else 1000
            x = make(v, rng)
            got, want = fn(x), fn(np.ascontiguousarray(x.astype(np.float32)))
            assert got == want == v[at], f"{kind}, extreme at {at}: {got}"


@pytest.mark.parametrize("kind", MATRIX_KINDS)
# (float64 in another order goes to the float32 overload, whose cast of it
# could warn: it takes NumPy's cast copy.)
@pytest.mark.parametrize("source", ["int32", "int64", "float32"])
def test_trace_reads_a_matrix_of_any_order_without_a_copy(kind, source):
    if kind == "contiguous" and source == "float32":
        pytest.skip("read in place by the first pass")
    a = MATRIX_KINDS[kind](np.ones((512, 512), source))
    # A copy would be traced as at least the matrix's 512 * 512 float32
    # values; a first call in the process also allocates a few hundred bytes
    # of its own.
    assert copied_bytes(tw.trace, a) < 512 * 512


@pytest.fixture(scope="module")
def guarded():
    """place(values, step, edge): values `step` elements apart with their
    lowest or highest byte on the edge of an unreadable page, so that a read
    one byte outside them ends the process."""
    if not sys.platform.startswith("linux"):
        pytest.skip("mprotect through ctypes on Linux only")
    page, pages = mmap.PAGESIZE, 40
    m = mmap.mmap(-1, (pages + 2) * page)
    start = ctypes.addressof(ctypes.c_char.from_buffer(m))
    mprotect = ctypes.CDLL(None).mprotect
    mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    for at in (start, start + (pages + 1) * page):
        assert mprotect(at, page, 0) == 0  # PROT_NONE
    buf = np.frombuffer(m, np.uint8)

    def place(values, step, edge):
        size, n = values.itemsize, len(values)
        span = (n - 1) * abs(step) * size + size if n else size
        lowest = page if edge == "low" else (pages + 1) * page - span
        first = lowest + (n - 1) * abs(step) * size if step < 0 else lowest
        a = np.lib.stride_tricks.as_strided(buf[first:first + size].view(values.dtype), (n,), (step * size,))
        a[...] = values
        return a

    yield place
    assert mprotect(start, (pages + 2) * page, mmap.PROT_READ | mmap.PROT_WRITE) == 0


# Past each vector, block and chunk width, where a last vector could reach
# over the last element (or a reversed one under the first).
EDGE_LENGTHS = (0, 1, 2, 3, 5, 8, 9, 16, 17, 32, 33, 64, 65, 2049)


@pytest.mark.parametrize("name", ["add", "exp", "sqrt", "cumsum", "reduce_sum", "reduce_var", "reduce_max", "argmax",
                                  "reduce_any"])
@pytest.mark.parametrize("source", ["int8", "bool", "int16", "float16", "int32", "float32", "int64", "float64"])
def test_converted_argument_is_read_within_its_elements(guarded, name, source):
    fn = getattr(tw, name)
    rng = np.random.default_rng(zlib.crc32(f"{name} {source}".encode()))
    for step, edge, n in itertools.product((2, -2, -1, 3, 0), ("low", "high"), EDGE_LENGTHS):
        args = [guarded(source_values(rng, source, n), step, edge)]
        if name == "add":
            args.append(np.ones(n, np.float32))
        copies = [np.ascontiguousarray(a.astype(served_dtype(args))) for a in args]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            assert_same_outcome(outcome(fn, args), outcome(fn, copies))


# The arithmetic reads every other element of float32 or float64 where it
# lies, each vector from two adjacent ones: lengths past its vectors (8
# float32 lanes, and the element after the last one read), past the chunks of
# the other arguments' path, starting at each offset within a vector.
EVERY_OTHER_LENGTHS = (0, 1, 2, 7, 8, 9, 10, 15, 16, 17, 31, 32, 33, 1023, 1024, 1025, 4103)


def _every_other(v, rng, offset):
    base = source_values(rng, v.dtype, 2 * len(v) + 8)
    view = base[offset:][::2][: len(v)]
    view[...] = v
    return view


def _contiguous_float32(v, rng, offset):
    return source_values(rng, np.float32, len(v))


# (first argument, second argument): make(values, rng, offset).
EVERY_OTHER_PAIRS = {
    "both every other": (_every_other, _every_other),
    "beside a contiguous float32": (_every_other, _contiguous_float32),
    "after a contiguous float32": (_contiguous_float32, _every_other),
    "beside a reversed one": (_every_other, lambda v, rng, offset: _strided(-2)(v, rng)),
}


@pytest.mark.parametrize("name", ["add", "sub", "mul", "div"])
@pytest.mark.parametrize("sources", ["float32", "float64", "float32 float64"])
@pytest.mark.parametrize("pair", EVERY_OTHER_PAIRS)
def test_every_other_element_read_by_the_arithmetic_gives_the_bits_of_its_copy(name, sources, pair):
    fn = getattr(tw, name)
    dtypes = sources.split() * (3 - len(sources.split()))
    rng = np.random.default_rng(zlib.crc32(f"{name} {sources} {pair}".encode()))
    for n, offset in itertools.product(EVERY_OTHER_LENGTHS, range(4)):
        args = [make(source_values(rng, d, n), rng, offset)
                for make, d in zip(EVERY_OTHER_PAIRS[pair], dtypes, strict=True)]
        copies = [np.ascontiguousarray(a.astype(served_dtype(args))) for a in args]
        try:
            assert_same_outcome(outcome(fn, args), outcome(fn, copies))
        except AssertionError as e:
            raise AssertionError(f"n = {n}, offset {offset}: {e}") from None


@pytest.mark.parametrize("source", ["float32", "float64"])
def test_every_other_element_is_read_within_its_elements_by_the_arithmetic(guarded, source):
    # Both arguments end on an unreadable page, one at each edge.
    rng = np.random.default_rng(zlib.crc32(source.encode()))
    for name, edges, n in itertools.product(("add", "div"), (("low", "high"), ("high", "low")), EVERY_OTHER_LENGTHS):
        args = [guarded(source_values(rng, source, n), 2, edge) for edge in edges]
        copies = [np.ascontiguousarray(a.astype(served_dtype(args))) for a in args]
        assert_same_outcome(outcome(getattr(tw, name), args), outcome(getattr(tw, name), copies))


@pytest.mark.parametrize(("value", "state", "message"), [
    (1e300, "over", "overflow encountered in cast"),
    (1e-300, "under", "underflow encountered in cast"),
    (np.array(0x7FF0000000000001, np.uint64).view(np.float64), "invalid", "invalid value encountered in cast"),
])
def test_every_other_float64_warns_for_a_value_at_every_position(value, state, message):
    # In a vector, in the last one, in the elements after the vectors.
    for n in (9, 32, 33):
        for at in sorted({0, 7, n // 2, n - 9, n - 2, n - 1}):
            v = np.arange(1.0, n + 1)
            v[at] = value
            x, y = np.repeat(v, 2)[::2], np.arange(n, dtype=np.float32)
            with np.errstate(**{state: "warn"}):
                with pytest.warns(RuntimeWarning, match=f"^{message}$") as record:
                    got = tw.add(x, y)
                assert len(record) == 1, (n, at)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    assert_same_bits(got, np.ascontiguousarray(x.astype(np.float32)) + y)
                    want = np.ascontiguousarray(x) * 2
                with warnings.catch_warnings():
                    warnings.simplefilter("error")
                    assert_same_bits(tw.add(x, x), want)  # the float64 overload serves


def _with_huge(x):
    y = x.copy()
    y[len(y) // 2] = 1e300
    return y


@pytest.fixture
def strided_float64():
    # Every other element, with one value beyond float32's range.
    return np.repeat(_with_huge(np.arange(2050.0)), 2)[::2]


def test_float64_overflow_warns_as_numpys_cast(strided_float64):
    x = strided_float64
    with pytest.warns(RuntimeWarning, match="^overflow encountered in cast$") as record:
        r = tw.add(x, np.ones(len(x), np.float32))
    assert len(record) == 1
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = np.ascontiguousarray(x.astype(np.float32)) + np.float32(1)
    assert_same_bits(r, want)


@pytest.mark.parametrize("call", ["both strided", "float32 beside it", "reduce_sum"])
def test_when_the_cast_warning_is_an_error_the_float64_overload_serves(strided_float64, call):
    x = strided_float64
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        if call == "both strided":
            got, want = tw.add(x, x), np.ascontiguousarray(x) * 2
        elif call == "float32 beside it":
            # The float32 argument is converted to float64 for the float64 overload.
            y = np.arange(len(x), dtype=np.float32) + np.float32(0.1)
            got, want = tw.add(y, x), y.astype(np.float64) + x
        else:
            got, want = np.float64(tw.reduce_sum(x)), tw.reduce_sum(np.ascontiguousarray(x))
    assert_same_bits(np.asarray(got), np.asarray(want))


def test_errstate_raise_on_the_cast_makes_the_float64_overload_serve(strided_float64):
    with np.errstate(over="raise"):
        assert tw.exp(strided_float64).dtype == np.float64
    with np.errstate(over="ignore"):
        assert tw.exp(strided_float64).dtype == np.float32


@pytest.mark.parametrize(("value", "state", "message"), [
    (1e-300, "under", "underflow encountered in cast"),
    (np.array(0x7FF0000000000001, np.uint64).view(np.float64), "invalid", "invalid value encountered in cast"),
])
def test_underflow_and_signalling_nan_warn_as_numpys_cast(value, state, message):
    x = np.repeat(np.full(300, value), 2)[::2]
    with np.errstate(**{state: "warn"}), pytest.warns(RuntimeWarning, match=f"^{message}$"):
        assert tw.reduce_sum(x) is not None
    with np.errstate(**{state: "ignore"}), warnings.catch_warnings():
        warnings.simplefilter("error")
        assert tw.cumsum(x).dtype == np.float32
    with np.errstate(**{state: "raise"}):
        assert tw.exp(x).dtype == np.float64


def test_conversions_numpy_takes_quietly_stay_quiet():
    with warnings.catch_warnings(), np.errstate(all="raise"):
        warnings.simplefilter("error")
        for x in (np.array([2**63 - 1, -(2**63)]), np.array([2**64 - 1], np.uint64), np.arange(10, dtype=np.int8)[::-1],
                  np.array([np.inf, -np.inf, np.nan, 3.4e38])[::-1], np.array([65504, 6e-8], np.float16)):
            want = tw.reduce_sum(np.ascontiguousarray(x.astype(np.float32)))
            assert_same_bits(np.array([tw.reduce_sum(x)]), np.array([want]))


@pytest.mark.parametrize(("name", "first"), [("reduce_all", 0.0), ("reduce_any", 1.0), ("argmax", np.nan)])
def test_an_early_decision_still_warns_for_the_whole_argument(name, first):
    # Decided by element 0, while NumPy's cast converts (and warns about) all of them.
    x = np.repeat(np.full(5000, 2.0), 2)[::2]
    x[0], x[-1] = first, 1e300
    with pytest.warns(RuntimeWarning, match="^overflow encountered in cast$"):
        got = getattr(tw, name)(x)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert got == getattr(tw, name)(np.ascontiguousarray(x.astype(np.float32)))


@pytest.mark.parametrize("name", ["add", "exp", "sqrt", "cumsum"])
def test_converted_results_written_with_streaming_stores(name):
    # Results of 8 MiB or more stream around the caches, chunk after chunk.
    rng = np.random.default_rng(7)
    n = (8 << 20) // 4 + 3
    x = np.repeat(rng.uniform(0.0, 50.0, n).astype(np.float32), 2)[1::2]
    args = (x, rng.integers(-1000, 1000, n).astype(np.int32)) if name == "add" else (x,)
    copies = [np.ascontiguousarray(a.astype(np.float32)) for a in args]
    assert_same_bits(getattr(tw, name)(*args), getattr(tw, name)(*copies))
