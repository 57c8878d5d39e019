"""Which argument kinds each overload reads in place, converts or refuses:
one table, checked on the float32 and the float64 variant of every kind; and
the shapes and buffer exports every operation refuses unread."""

import array
import contextlib
import subprocess
import sys
import warnings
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
    """Offers its data through DLPack and nothing else; on_export(), if given,
    runs at every export."""

    def __init__(self, a, on_export=None):
        self.a = a
        self.on_export = on_export

    def __dlpack__(self, *args, **kwargs):
        if self.on_export:
            self.on_export()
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
    # NumPy exports it as float64 where long double is double, and not at all where it is wider.
    "longdouble": (np.longdouble, "in place" if np.dtype(np.longdouble).itemsize == 8 else "ndarray"),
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
    # No copy of the N elements: a converted argument is converted as it is read,
    # except by the BLAS operations, which take a converted copy.
    assert copied_bytes(tw.reduce_sum, x) < N
    if outcome == "converted":
        assert copied_bytes(tw.norm, x) >= N * 4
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
    # trace reads a matrix of any order where it lies, unless NumPy's cast of
    # it could warn (a float of another width): that one takes the cast copy.
    assert copy >= N * 8 if a.dtype.kind == "f" and a.dtype != served else copy < N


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


# Python code runs while the second argument of a call is imported, after the
# first was accepted: the second's export, or a warning hook its conversion
# fires. Code that changes the first argument in place there must not change
# what the kernel reads: the call sees the extents it accepted, as nanobind's
# own import does, and reads nothing outside the array.
def changed_dtype(a):
    a.dtype = np.float16  # the last extent doubles over the same bytes


def changed_shape(a):
    rank = a.ndim
    a.shape = (a.shape[0] // 2, -1)
    # NumPy keeps the old shape memory for the next arrays of that rank.
    [np.empty((1,) * rank) for _ in range(8)]


MUTATIONS = {"dtype": changed_dtype, "shape": changed_shape}

# How the first argument is read: first(values) -> the argument, also the object changed.
FIRST_ARGUMENTS = {"read in place": lambda v: v, "imported by nanobind": lambda v: v.view(Subclass)}


@contextlib.contextmanager
def showing_warnings_through(hook):
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = lambda *args, **kwargs: hook()
        yield


def converted_with_a_warning(partner):
    """partner as a strided float64 array whose conversion to float32
    overflows, which NumPy reports by a RuntimeWarning."""
    warns = np.repeat(partner.astype(np.float64), 2, axis=-1)[..., ::2]
    warns.flat[0] = 1e300
    return warns


# route -> (make(partner, hook) -> (second argument, the same values as an ndarray), context of the call).
ROUTES = {
    "DLPack export": lambda p, hook: ((DLPackOnly(p, hook), p), contextlib.nullcontext()),
    "buffer export": lambda p, hook: ((buffer_exporter(memory=p, on_export=hook), p), contextlib.nullcontext()),
    "warning hook": lambda p, hook: ((converted_with_a_warning(p),) * 2, showing_warnings_through(hook)),
}

TWO_ARGUMENT_OPS = [(op, False) for op, arity in VECTOR_OPS.items() if arity == 2]
TWO_ARGUMENT_OPS += [(op, True) for op, arity in MATRIX_OPS.items() if arity == 2]
MISMATCH = {"dot": "dot: vectors must have the same length", "matmul": "matmul: inner dims must match"}


def once(fn, *args):
    done = []

    def run():
        if not done:
            done.append(True)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)  # NumPy 2.5 deprecates both setters
                fn(*args)
    return run


CHANGED_SHAPE = {False: (256,), True: (16, 16)}  # the shapes of the first argument, before it changes


def partner_for(op_is_matrix, shape, dtype):
    """A second argument that fits a first one of this shape."""
    if op_is_matrix:
        return values(dtype, shape[1] * 3).reshape(shape[1], 3)
    return values(dtype, shape[0])


# The conversion that warns serves a float32 first argument in place; a float64
# one is converted itself or, as a subclass, served by the float64 overload.
CHANGED_FIRST = [pytest.param(op, matrix, first, mutate, ROUTES[route], fits, dtype,
                              id=f"{op}-{first_name}-{mutate_name}-{route}-{fits}-{np.dtype(dtype).name}")
                 for op, matrix in TWO_ARGUMENT_OPS
                 for first_name, first in FIRST_ARGUMENTS.items()
                 for mutate_name, mutate in MUTATIONS.items()
                 for route in ROUTES
                 for fits in ("the accepted extents", "the changed extents")
                 for dtype in (np.float32, np.float64)
                 if route != "warning hook" or dtype == np.float32]


@pytest.mark.parametrize(("op", "matrix", "first", "mutate", "route", "fits", "dtype"), CHANGED_FIRST)
def test_a_first_argument_changed_while_the_second_is_imported_keeps_its_accepted_extents(
        op, matrix, first, mutate, route, fits, dtype):
    shape = CHANGED_SHAPE[matrix]
    v = values(dtype, np.prod(shape)).reshape(shape)
    a = first(v.copy())
    changed = v.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        mutate(changed)
    partner = partner_for(matrix, shape if fits == "the accepted extents" else changed.shape, dtype)
    (second, plain), context = route(partner, once(mutate, a))
    fn = getattr(tw, op)
    if fits == "the changed extents":
        with context, pytest.raises(RuntimeError, match=f"^{MISMATCH.get(op, 'shape mismatch')}$"):
            fn(a, second)
        assert a.shape == changed.shape  # the hook ran
        return
    with context:
        r = fn(a, second)
    assert a.shape == changed.shape
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        expected = fn(v, plain)
    if isinstance(r, float):
        assert_same_bits(np.float64(r), np.float64(expected))
    else:
        assert_same_bits(r, expected)


def doubled_last_extent(t):
    t.shape[len(t.shape) - 1] *= 2  # the producer's own shape memory, which nanobind reads from


CRAFTED_FIRST = [pytest.param(op, matrix, ROUTES[route], fits, dtype, id=f"{op}-{route}-{fits}-{np.dtype(dtype).name}")
                 for op, matrix in TWO_ARGUMENT_OPS for route in ROUTES
                 for fits in ("the accepted extents", "the changed extents") for dtype in (np.float32, np.float64)
                 if route != "warning hook" or dtype == np.float32]


@pytest.mark.parametrize(("op", "matrix", "route", "fits", "dtype"), CRAFTED_FIRST)
def test_a_dlpack_producer_that_rewrites_its_shape_while_the_second_is_imported(op, matrix, route, fits, dtype):
    shape = CHANGED_SHAPE[matrix]
    v = values(dtype, np.prod(shape)).reshape(shape)
    t = DLPackTensor(list(shape), v)
    changed = shape[:-1] + (2 * shape[-1],)
    partner = partner_for(matrix, shape if fits == "the accepted extents" else changed, dtype)
    (second, plain), context = route(partner, once(doubled_last_extent, t))
    fn = getattr(tw, op)
    with context, contextlib.ExitStack() as stack:
        if fits == "the changed extents":
            stack.enter_context(pytest.raises(RuntimeError, match=f"^{MISMATCH.get(op, 'shape mismatch')}$"))
        r = fn(t, second)
    assert tuple(t.shape) == changed
    if fits == "the accepted extents":
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            assert_same_bits(np.asarray(r), np.asarray(fn(v, plain)))
