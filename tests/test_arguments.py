"""Which argument kinds each overload reads in place, converts or refuses:
one table, checked on the float32 and the float64 variant of every kind; and
the shapes and buffer exports every operation refuses unread."""

import array
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
import tarnwick_ml as tw

from crafted_producers import BREAKS, DLPackTensor, buffer_exporter
from helpers import assert_same_bits, at_byte_offset, copied_bytes

N = 1 << 14  # large enough that a converted copy stands out among other allocations


class Subclass(np.ndarray):
    pass


class DLPackOnly:
    """Offers its data through DLPack and nothing else."""

    def __init__(self, a):
        self.a = a

    def __dlpack__(self, *args, **kwargs):
        return self.a.__dlpack__(*args, **kwargs)

    def __dlpack_device__(self):
        return self.a.__dlpack_device__()


def values(dtype, n=N):
    return (np.arange(n) % 251 + 0.5).astype(dtype)


def read_only(a):
    a.flags.writeable = False
    return a


def unaligned(a):
    out = at_byte_offset(a, 1)
    assert not out.flags.aligned
    return out


# kind -> (make(values) -> argument, outcome). Outcomes: "in place" (served by the
# argument's own overload without a copy), "converted" (copied to float32 and served
# by the float32 overload) or the type name the TypeError lists for the argument.
KINDS = {
    "exact": (lambda v: v, "in place"),
    "sliced with offset": (lambda v: np.concatenate([v[:1], v])[1:], "in place"),
    "unaligned": (unaligned, "in place"),
    "subclass": (lambda v: v.view(Subclass), "in place"),
    "array.array": (lambda v: array.array("f" if v.dtype == np.float32 else "d", v.tobytes()), "in place"),
    "DLPack-only producer": (lambda v: DLPackOnly(v), "in place"),
    "strided": (lambda v: np.repeat(v, 2)[::2], "converted"),
    "read-only": (lambda v: read_only(v.copy()), "ndarray"),
    "byte-swapped": (lambda v: v.astype(v.dtype.newbyteorder()), "ndarray"),
}

# Other dtypes: converted to float32 or refused, whichever float they came from.
OTHER_DTYPES = {
    "int32": (np.int32, "converted"),
    "int64": (np.int64, "converted"),
    "bool": (np.bool_, "converted"),
    "float16": (np.float16, "converted"),
    "complex64": (np.complex64, "ndarray"),
}

CASES = [(f"{kind} {np.dtype(d).name}", make, d, outcome)
         for kind, (make, outcome) in KINDS.items() for d in (np.float32, np.float64)]
CASES += [(name, lambda v, d=d: v.astype(d), np.float64, outcome) for name, (d, outcome) in OTHER_DTYPES.items()]


def mismatch_message(name, kind, arg_types):
    sig = {1: "(arg0: {A}, arg1: {A}, /) -> numpy.ndarray[dtype={d}, shape=(*)]",
           6: "(arg0: {M}, arg1: {M}, /) -> numpy.ndarray[dtype={d}, shape=(*, *)]"}[kind]
    a, m = "ndarray[dtype={d}, order='C']", "ndarray[dtype={d}, shape=(*, *), order='C']"
    lines = [sig.format(A=a, M=m, d="{d}").format(d=d) for d in ("float32", "float64")]
    return (f"{name}(): incompatible function arguments. The following argument types are supported:\n"
            f"    1. {name}{lines[0]}\n    2. {name}{lines[1]}\n\nInvoked with types: {arg_types}")


@pytest.mark.parametrize(("make", "dtype", "outcome"), [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_argument_kind_is_read_in_place_converted_or_refused(make, dtype, outcome):
    v = values(dtype)
    x = make(v)
    if outcome not in ("in place", "converted"):
        with pytest.raises(TypeError) as info:
            tw.add(x, x)
        assert str(info.value) == mismatch_message("add", 1, f"{outcome}, {outcome}")
        with pytest.raises(TypeError):
            tw.reduce_sum(x)
        return
    served = np.dtype(dtype if outcome == "in place" else np.float32)
    expected = (x if isinstance(x, np.ndarray) else v).astype(served)
    assert_same_bits(tw.add(x, x), expected + expected)
    assert_same_bits(np.array(tw.reduce_max(x), served), expected.max())
    copy = copied_bytes(tw.reduce_sum, x)
    if outcome == "in place":
        assert copy < N  # no copy of the N elements
    else:
        assert copy >= N * 4
    if isinstance(x, np.ndarray):
        np.testing.assert_array_equal(x, make(v))  # untouched


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_zero_dimensional_and_empty_arrays_on_both_overloads(dtype):
    assert_same_bits(tw.exp(np.array(0.0, dtype)), np.ones(1, dtype))
    assert_same_bits(tw.exp(np.ones(0, dtype)), np.ones(0, dtype))
    assert tw.reduce_any(np.ones(0, dtype)) is False


MATRIX_CASES = {
    "exact float32": (lambda: np.ones((3, 2), np.float32), "in place", np.float32),
    "exact float64": (lambda: np.ones((3, 2)), "in place", np.float64),
    "Fortran-ordered float64": (lambda: np.ones((3, 2), order="F"), "converted", np.float32),
    "transposed float32": (lambda: np.ones((2, 3), np.float32).T, "converted", np.float32),
    "one-dimensional": (lambda: np.ones(6), "TypeError", None),
    "three-dimensional": (lambda: np.ones((3, 2, 1), np.float32), "TypeError", None),
}


@pytest.mark.parametrize(("make", "outcome", "served"), MATRIX_CASES.values(), ids=MATRIX_CASES.keys())
def test_matrix_argument_kinds(make, outcome, served):
    a = make()
    if outcome == "TypeError":
        with pytest.raises(TypeError) as info:
            tw.matmul(a, a)
        assert str(info.value) == mismatch_message("matmul", 6, "ndarray, ndarray")
        return
    r = tw.matmul(a, np.ones((2, 4), served))
    assert (r.dtype, r.shape) == (served, (3, 4))
    assert_same_bits(r, np.full((3, 4), 2.0, served))
    big = np.ones((N, 2), a.dtype, order="C" if outcome == "in place" else "F")
    copy = copied_bytes(tw.trace, big)
    assert copy < N if outcome == "in place" else copy >= N * 8


def test_float64_pair_skips_the_float32_overload_without_converting():
    # Served by the float64 overload: the first pass refuses float64 for float32 at once.
    x = values(np.float64)
    assert copied_bytes(tw.add, x, x) < N
    assert tw.add(x, x).dtype == np.float64


# Every operation by its array arguments: how many, and whether they are matrices.
VECTOR_OPS = {**dict.fromkeys(("add", "sub", "mul", "div", "dot"), 2),
              **dict.fromkeys(("exp", "log", "sqrt", "sin", "cos", "asin", "acos", "reduce_sum", "reduce_prod",
                               "reduce_min", "reduce_max", "reduce_mean", "reduce_var", "reduce_std", "reduce_any",
                               "reduce_all", "argmax", "argmin", "cumsum", "cumprod", "norm"), 1)}
MATRIX_OPS = {"matmul": 2, "trace": 1}


def test_the_tables_name_every_operation():
    assert set(VECTOR_OPS) | set(MATRIX_OPS) == {n for n in dir(tw) if not n.startswith("_")}


# What no kernel may read, each with the refusal that must name the operation
# called: (make(dtype) -> argument, first extent of a sound partner, message).
NEGATIVE_2D = {
    "DLPack (4, -1)": (lambda d: DLPackTensor([4, -1], np.ones(4, d)), 4, r"array extent 1 is negative \(-1\)"),
    "DLPack (-1, 4)": (lambda d: DLPackTensor([-1, 4], np.ones(4, d)), 4, r"array extent 0 is negative \(-1\)"),
}
VECTOR_REFUSALS = {
    "(3, 0)": (lambda d: np.ones((3, 0), d), 3, "array holds no elements but its first extent is 3"),
    "(2, 5, 0)": (lambda d: np.ones((2, 5, 0), d), 2, "array holds no elements but its first extent is 2"),
    "DLPack [-4]": (lambda d: DLPackTensor([-4], np.ones(4, d)), 4, r"array extent 0 is negative \(-4\)"),
    **NEGATIVE_2D,
}
MATRIX_REFUSALS = NEGATIVE_2D
REFUSALS = [(f"{op} arg{pos} {kind}", op, arity, pos, make, partner_n, matrix, message)
            for ops, refusals, matrix in ((VECTOR_OPS, VECTOR_REFUSALS, False), (MATRIX_OPS, MATRIX_REFUSALS, True))
            for op, arity in ops.items() for pos in range(arity)
            for kind, (make, partner_n, message) in refusals.items()]


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize(("op", "arity", "pos", "make", "partner_n", "matrix", "message"),
                         [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS])
def test_unreadable_shapes_are_refused_naming_the_operation(op, arity, pos, make, partner_n, matrix, message, dtype):
    args = [np.ones((partner_n, partner_n) if matrix else partner_n, dtype) for _ in range(arity)]
    args[pos] = make(dtype)
    with pytest.raises(ValueError, match=f"^{op}: {message}$"):
        getattr(tw, op)(*args)


# Run in a child process each, so that a crash fails one case, not the suite.
EXPORTER_CALLS = """
import sys
import numpy as np
import tarnwick_ml as tw
from crafted_producers import buffer_exporter
for call in (tw.reduce_sum, lambda x: tw.add(np.ones(4, np.float32), x), tw.trace):
    try:
        call(buffer_exporter(sys.argv[1]))
    except TypeError as e:
        assert "incompatible function arguments" in str(e), e
    else:
        sys.exit("served")
print("refused")
"""


@pytest.mark.parametrize("broken", BREAKS)
def test_buffer_export_that_breaks_the_protocol_is_refused(broken):
    out = subprocess.run([sys.executable, "-c", EXPORTER_CALLS, broken], capture_output=True, text=True,
                         cwd=Path(__file__).parent)
    assert (out.returncode, out.stdout.strip()) == (0, "refused"), out.stderr[-2000:]


def test_sound_buffer_export_is_served():
    x = buffer_exporter()
    assert tw.reduce_sum(x) == 6.0
    assert_same_bits(tw.add(x, x), np.arange(4, dtype=np.float32) * 2)
