"""add, sub, mul and div take an argument that needs converting already in
nanobind's pass without conversion, when the pass with it would give the
float32 overload the same call: which overload serves, the exports of other
arguments, the warnings and the bits stay those of the two passes."""

import warnings

import numpy as np
import pytest
import tarnwick_ml as tw

from helpers import assert_same_bits

N = 16


class CountedExports:
    """A DLPack producer that counts its exports; during, if given, runs
    inside every export (Python code between two arguments' casters)."""

    def __init__(self, a, during=None):
        self.a, self.during, self.exports = a, during, 0

    def __dlpack__(self, *args, **kwargs):
        self.exports += 1
        if self.during:
            self.during()
        return self.a.__dlpack__(*args, **kwargs)

    def __dlpack_device__(self):
        return self.a.__dlpack_device__()


def _values(n=N):
    return np.arange(n) % 13 + 0.5


ARRAYS = {
    "int32": lambda v: v.astype(np.int32),
    "int64": lambda v: v.astype(np.int64),
    "strided float32": lambda v: np.repeat(v.astype(np.float32), 2)[::2],
    "strided float64": lambda v: np.repeat(v, 2)[::2],
    "float32": lambda v: v.astype(np.float32),
    "float64": lambda v: v.copy(),
}

# (array kind, producer dtype) -> (result dtype or TypeError, exports with the
# array first, with the producer first): what the two passes give.
EXPORTS = {
    ("int32", "float32"): ("float32", 1, 3),
    ("strided float32", "float32"): ("float32", 1, 3),
    ("strided float64", "float32"): ("float32", 1, 3),
    ("int64", "float32"): ("float32", 1, 3),
    ("float32", "float32"): ("float32", 1, 1),
    ("float64", "float32"): ("float32", 2, 3),
    ("int32", "float64"): ("float64", 2, 4),
    ("strided float32", "float64"): ("float64", 2, 4),
    ("strided float64", "float64"): ("float64", 2, 4),
    ("float32", "float64"): ("float64", 3, 4),
    ("float64", "float64"): ("float64", 1, 2),
    ("int32", "int32"): (TypeError, 2, 4),
    ("strided float32", "int32"): (TypeError, 2, 4),
    ("float32", "int32"): (TypeError, 3, 4),
}


@pytest.mark.parametrize(("kind", "producer"), EXPORTS)
@pytest.mark.parametrize("nested", [False, True], ids=["plain", "calling add in its export"])
def test_a_producer_beside_an_array_is_exported_as_in_two_passes(kind, producer, nested):
    want_dtype, *want_exports = EXPORTS[kind, producer]
    v = _values()
    inner = ARRAYS["int32"](v)
    during = (lambda: tw.add(inner, inner)) if nested else None
    for first, want in zip((0, 1), want_exports, strict=True):
        a, p = ARRAYS[kind](v), CountedExports(v.astype(producer), during)
        args = (a, p)[::1 if first == 0 else -1]
        if want_dtype is TypeError:
            with pytest.raises(TypeError):
                tw.add(*args)
        else:
            got = tw.add(*args)
            assert got.dtype == want_dtype
            assert_same_bits(got, a.astype(want_dtype) + p.a.astype(want_dtype))
        assert p.exports == want, (kind, producer, first)


PAIRS = [("int32", "int32"), ("strided float32", "strided float32"), ("strided float64", "strided float64"),
         ("int32", "float32"), ("float32", "strided float32"), ("strided float64", "int64"),
         ("int32", "float64"), ("float64", "strided float32")]


@pytest.mark.parametrize("name", ["add", "sub", "mul", "div"])
@pytest.mark.parametrize(("a", "b"), PAIRS)
def test_pairs_give_the_bits_of_their_copies(name, a, b):
    fn = getattr(tw, name)
    for n in (0, 1, 2, 15, 16, 17, 33):
        v = _values(n)
        x, y = ARRAYS[a](v), ARRAYS[b](v[::-1] + 1)
        # Unless both are float64 arrays read in place (slices of one element
        # are contiguous), the float32 overload serves, converting both.
        both_float64 = all(t.dtype == np.float64 and t.flags.c_contiguous for t in (x, y))
        copies = [np.ascontiguousarray(t.astype(np.float64 if both_float64 else np.float32)) for t in (x, y)]
        got, want = fn(x, y), fn(*copies)
        assert got.dtype == want.dtype, (a, b, n)
        assert_same_bits(got, want)


def _strided_with(n, at, value):
    v = _values(n)
    v[at] = value
    return np.repeat(v, 2)[::2]


@pytest.mark.parametrize("n", [2, 16, 33, 2050])
def test_a_cast_that_fails_after_one_that_warns_warns_once(n):
    # The first argument's cast warns, the second one's raises: the float64
    # overload serves, and the first warning is given once.
    x, y = _strided_with(n, n // 2, 1e300), _strided_with(n, n - 1, 1e-300)
    with warnings.catch_warnings(record=True) as record, np.errstate(over="warn", under="raise"):
        warnings.simplefilter("always")
        got = tw.add(x, y)
    assert [str(w.message) for w in record] == ["overflow encountered in cast"]
    assert_same_bits(got, np.ascontiguousarray(x) + np.ascontiguousarray(y))


@pytest.mark.parametrize("n", [2, 16, 33])
def test_a_warning_made_an_error_passes_a_short_pair_to_the_float64_overload(n):
    x = _strided_with(n, n // 2, 1e300)
    y = ARRAYS["int32"](_values(n))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = tw.add(x, y)
    assert_same_bits(got, np.ascontiguousarray(x) + y.astype(np.float64))


def _int32_rounding(n):
    # Odd values beyond 2**24 round to even, ties included; the ends of the range.
    v = (np.arange(n, dtype=np.int64) * 2654435761) % (1 << 31) - (1 << 30)
    v |= 1
    v[::3] = (1 << 24) + 1 + 2 * np.arange(len(v[::3]))
    v[:2] = [2**31 - 1, -(2**31)][:n]
    return v.astype(np.int32)


@pytest.mark.parametrize("name", ["add", "sub", "mul", "div"])
@pytest.mark.parametrize("other", ["same", "float32", "strided float32", "int64"])
def test_int32_read_in_place_converts_as_astype(name, other):
    # Lengths past every vector and unrolled block of the loop, and the
    # element-by-element end.
    fn = getattr(tw, name)
    for n in (1, 2, 7, 8, 9, 15, 16, 31, 32, 33, 63, 65, 1023, 1025, 4097):
        x = _int32_rounding(n)
        y = x[::-1].copy() if other == "same" else ARRAYS[other](_values(n) + 3)
        for a, b in ((x, y), (y, x)):
            got = fn(a, b)
            want = fn(*(np.ascontiguousarray(t.astype(np.float32)) for t in (a, b)))
            assert_same_bits(got, want)
