"""The six registrations of the scans and linear algebra: order in the
module, rendered signatures and docstrings, float32 overload first."""

import pytest

import tarnwick_ml as tw

VEC = "ndarray[dtype={t}, order='C']"
MAT = "ndarray[dtype={t}, shape=(*, *), order='C']"
OUT_VEC = "numpy.ndarray[dtype={t}, shape=(*)]"
OUT_MAT = "numpy.ndarray[dtype={t}, shape=(*, *)]"

ROWS = [
    ("cumsum", f"cumsum(arg: {VEC}, /) -> {OUT_VEC}", "Cumulative sum"),
    ("cumprod", f"cumprod(arg: {VEC}, /) -> {OUT_VEC}", "Cumulative product"),
    ("matmul", f"matmul(arg0: {MAT}, arg1: {MAT}, /) -> {OUT_MAT}", "Matrix multiplication using BLAS"),
    ("trace", f"trace(arg: {MAT}, /) -> float", "Matrix trace (sum of diagonal elements)"),
    ("norm", f"norm(arg: {VEC}, /) -> float", "Vector norm (Euclidean/L2)"),
    ("dot", f"dot(arg0: {VEC}, arg1: {VEC}, /) -> float", "Dot product of two vectors"),
]


@pytest.mark.parametrize("name, signature, docstring", ROWS)
def test_documentation(name, signature, docstring):
    fn = getattr(tw, name)
    expected = "\n".join([signature.format(t="float32"), signature.format(t="float64"), "", docstring])
    assert fn.__doc__ == expected
    assert fn.__name__ == fn.__qualname__ == name and fn.__module__ == "tarnwick_ml"


def test_rows_close_the_table_in_order():
    names = [n for n in tw.__dict__ if callable(getattr(tw, n)) and not n.startswith("__")]
    assert names[-6:] == [name for name, _, _ in ROWS]
