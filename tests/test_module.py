"""The module's face: its attributes, documentation, signatures, overload
choice between float32 and float64, and the TypeError of a call that no
overload accepts."""

import array
import shutil
import subprocess
import sys

import numpy as np
import pytest
import tarnwick_ml

F32_ARRAY = "ndarray[dtype=float32, order='C']"
F32_MATRIX = "ndarray[dtype=float32, shape=(*, *), order='C']"
F32_RESULT = "numpy.ndarray[dtype=float32, shape=(*)]"
F32_RESULT_MATRIX = "numpy.ndarray[dtype=float32, shape=(*, *)]"

# Rendered signature of the float32 registration, by kind of row.
KINDS = {
    1: f"(arg0: {F32_ARRAY}, arg1: {F32_ARRAY}, /) -> {F32_RESULT}",
    2: f"(arg: {F32_ARRAY}, /) -> {F32_RESULT}",
    3: f"(arg: {F32_ARRAY}, /) -> float",
    4: f"(arg: {F32_ARRAY}, /) -> bool",
    5: f"(arg: {F32_ARRAY}, /) -> int",
    6: f"(arg0: {F32_MATRIX}, arg1: {F32_MATRIX}, /) -> {F32_RESULT_MATRIX}",
    7: f"(arg: {F32_MATRIX}, /) -> float",
    8: f"(arg0: {F32_ARRAY}, arg1: {F32_ARRAY}, /) -> float",
}

# The operation table, in registration order: name, kind, docstring.
TABLE = [
    ("add", 1, "Element-wise addition"),
    ("sub", 1, "Element-wise subtraction"),
    ("mul", 1, "Element-wise multiplication"),
    ("div", 1, "Element-wise division"),
    ("exp", 2, "Element-wise exponential"),
    ("log", 2, "Element-wise natural logarithm"),
    ("sqrt", 2, "Element-wise square root"),
    ("sin", 2, "Element-wise sine"),
    ("cos", 2, "Element-wise cosine"),
    ("asin", 2, "Element-wise arcsine"),
    ("acos", 2, "Element-wise arccosine"),
    ("reduce_sum", 3, "Sum reduction"),
    ("reduce_prod", 3, "Product reduction"),
    ("reduce_min", 3, "Minimum value"),
    ("reduce_max", 3, "Maximum value"),
    ("reduce_mean", 3, "Mean value"),
    ("reduce_var", 3, "Variance"),
    ("reduce_std", 3, "Standard deviation"),
    ("reduce_any", 4, "Returns true if any element is non-zero"),
    ("reduce_all", 4, "Returns true if all elements are non-zero"),
    ("argmax", 5, "Index of maximum value"),
    ("argmin", 5, "Index of minimum value"),
    ("cumsum", 2, "Cumulative sum"),
    ("cumprod", 2, "Cumulative product"),
    ("matmul", 6, "Matrix multiplication using BLAS"),
    ("trace", 7, "Matrix trace (sum of diagonal elements)"),
    ("norm", 3, "Vector norm (Euclidean/L2)"),
    ("dot", 8, "Dot product of two vectors"),
]


def signature(name, kind, dtype="float32"):
    return (name + KINDS[kind]).replace("float32", dtype)


def test_module_holds_exactly_the_operations_in_table_order():
    own = [k for k in vars(tarnwick_ml) if not k.startswith("__")]
    assert own == [name for name, _, _ in TABLE]
    assert tarnwick_ml.__doc__ is None


@pytest.mark.skipif(sys.platform != "linux" or not shutil.which("nm"), reason="reads the ELF symbols with nm")
def test_the_only_c_symbol_exported_is_the_init_function():
    # C++-mangled names (_Z...) are vague-linkage objects: the type
    # information of nanobind's exceptions and the C++ library's tables.
    listing = subprocess.run(["nm", "-D", "--defined-only", tarnwick_ml.__file__],
                             check=True, capture_output=True, text=True).stdout
    names = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert [n for n in names if not n.startswith("_Z")] == ["PyInit_tarnwick_ml"], names


@pytest.mark.parametrize(("name", "kind", "doc"), TABLE, ids=[row[0] for row in TABLE])
def test_docstring_lists_both_overloads_then_the_text(name, kind, doc):
    fn = getattr(tarnwick_ml, name)
    assert fn.__doc__ == f"{signature(name, kind)}\n{signature(name, kind, 'float64')}\n\n{doc}"
    assert (fn.__name__, fn.__qualname__, fn.__module__) == (name, name, "tarnwick_ml")


def f64_strided(n):
    return (np.arange(2.0 * n) + 0.25)[::2]


# Inputs that the float32 overload takes only after conversion, and therefore computes in single precision.
CONVERTED = {
    "int32": lambda n: np.arange(n, dtype=np.int32),
    "int64": lambda n: np.arange(n, dtype=np.int64),
    "bool": lambda n: np.arange(n) % 2 == 0,
    "float16": lambda n: np.arange(n, dtype=np.float16),
    "strided float64": f64_strided,
}


@pytest.mark.parametrize("make", CONVERTED.values(), ids=CONVERTED.keys())
def test_convertible_input_goes_to_the_float32_overload(make):
    x = make(5)
    before = x.copy()
    r = tarnwick_ml.add(x, x)
    assert r.dtype == np.float32
    np.testing.assert_array_equal(r, (x.astype(np.float32) * 2))
    np.testing.assert_array_equal(x, before)


def test_exact_dtypes_pick_their_own_overload():
    a32 = np.array([16777216.0], dtype=np.float32)
    a64 = a32.astype(np.float64)
    one32, one64 = np.ones(1, np.float32), np.ones(1, np.float64)
    assert tarnwick_ml.add(a32, one32).dtype == np.float32
    assert tarnwick_ml.add(a32, one32)[0] == 16777216.0  # rounded in single precision
    assert tarnwick_ml.add(a64, one64).dtype == np.float64
    assert tarnwick_ml.add(a64, one64)[0] == 16777217.0


@pytest.mark.parametrize("order", ["f32, f64", "f64, f32"])
def test_mixed_pair_is_computed_in_single_precision(order):
    x32 = np.array([1.0, 2.0 ** -30], dtype=np.float32)
    x64 = np.array([2.0 ** -30, 1.0])
    args = (x32, x64) if order == "f32, f64" else (x64, x32)
    r = tarnwick_ml.add(*args)
    assert r.dtype == np.float32
    np.testing.assert_array_equal(r, np.array([1.0, 1.0], dtype=np.float32))


def readonly(n):
    a = np.ones(n, np.float32)
    a.flags.writeable = False
    return a


REFUSED = {
    "complex": lambda: ((np.ones(3, np.complex64), np.ones(3, np.complex64)), {}),
    "list": lambda: (([1.0, 2.0], [1.0, 2.0]), {}),
    "number": lambda: ((1.0, 2.0), {}),
    "None": lambda: ((np.ones(3, np.float32), None), {}),
    "keyword": lambda: ((np.ones(3, np.float32),), {"arg1": np.ones(3, np.float32)}),
    "one argument": lambda: ((np.ones(3, np.float32),), {}),
    "three arguments": lambda: ((np.ones(3, np.float32),) * 3, {}),
    "read-only array": lambda: ((readonly(3), readonly(3)), {}),
}


@pytest.mark.parametrize("make", REFUSED.values(), ids=REFUSED.keys())
def test_unacceptable_arguments_raise_the_mismatch_type_error(make):
    args, kwargs = make()
    with pytest.raises(TypeError) as info:
        tarnwick_ml.add(*args, **kwargs)
    expected_head = (
        "add(): incompatible function arguments. The following argument types are supported:\n"
        f"    1. {signature('add', 1)}\n"
        f"    2. {signature('add', 1, 'float64')}\n\n"
        "Invoked with types: "
    )
    assert str(info.value).startswith(expected_head)


@pytest.mark.parametrize(("name", "kind"), [row[:2] for row in TABLE], ids=[row[0] for row in TABLE])
def test_every_operation_s_mismatch_message_lists_both_rendered_signatures(name, kind):
    arity = 2 if "arg1:" in KINDS[kind] else 1
    with pytest.raises(TypeError) as info:
        getattr(tarnwick_ml, name)(*[[1.0]] * arity)
    assert str(info.value) == (
        f"{name}(): incompatible function arguments. The following argument types are supported:\n"
        f"    1. {signature(name, kind)}\n"
        f"    2. {signature(name, kind, 'float64')}\n\n"
        f"Invoked with types: {', '.join(['list'] * arity)}"
    )


def test_read_only_input_is_served_once_copied():
    a = readonly(3)
    with pytest.raises(TypeError):
        tarnwick_ml.add(a, a.copy())
    with pytest.raises(TypeError):
        tarnwick_ml.add(a.copy(), a)
    np.testing.assert_array_equal(tarnwick_ml.add(a.copy(), a.copy()), [2, 2, 2])
    assert not a.flags.writeable


def test_buffer_protocol_objects_are_arrays_too():
    r = tarnwick_ml.add(array.array("f", [1, 2]), array.array("f", [10, 20]))
    assert r.dtype == np.float32
    np.testing.assert_array_equal(r, [11, 22])


# Imports the module in an interpreter where NumPy cannot be imported.
BLOCK_NUMPY = """
import array, sys
class Block:
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] == "numpy":
            raise ImportError("numpy is blocked")
sys.meta_path.insert(0, Block())
import tarnwick_ml
"""

NO_NUMPY = BLOCK_NUMPY + """
try:
    tarnwick_ml.add(array.array("f", [1, 2]), array.array("f", [3, 4]))
except RuntimeError as e:
    print(e)
"""


def test_result_without_numpy_raises_runtime_error():
    out = subprocess.run([sys.executable, "-c", NO_NUMPY], capture_output=True, text=True, check=True)
    assert out.stdout.startswith("nanobind::detail::ndarray_export(): could not import ndarray")


# Without NumPy: the import needs none, scalar results need none, and every
# refused array result frees its buffer (8 MiB each here).
NO_NUMPY_REPEATED = BLOCK_NUMPY + """
assert not any(m.split(".")[0] == "numpy" for m in sys.modules)
big = array.array("d", bytes(8 << 20))
assert tarnwick_ml.reduce_sum(array.array("f", [1, 2])) == 3.0
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
messages = set()
for i in range(300):
    if i == 20:
        base = rss()
    try:
        tarnwick_ml.exp(big)
    except RuntimeError as e:
        messages.add(str(e))
print(len(messages), (rss() - base) >> 20, messages.pop())
"""


def test_without_numpy_nothing_is_imported_and_nothing_is_left_allocated():
    out = subprocess.run([sys.executable, "-c", NO_NUMPY_REPEATED], capture_output=True, text=True, check=True)
    count, growth_mib, message = out.stdout.split(" ", 2)
    assert count == "1" and message.startswith("nanobind::detail::ndarray_export(): could not import ndarray")
    assert int(growth_mib) < 32
