"""Writes the documentation's per-function reference pages, docs/reference/<name>.md.

Each page holds the function's two rendered signatures, built from its
signature kind (as the module renders them in __doc__ and in TypeError
texts), its docstring, what it computes in which order, its errors and an
example whose printed results come from running it against the installed
module, so an example always prints what the page says.

    python tools/docs_reference.py           # rewrite the pages
    python tools/docs_reference.py --check   # exit 1 when a page is not what it would write
"""

import argparse
import contextlib
import io
import sys
from dataclasses import dataclass
from pathlib import Path

REFERENCE = Path(__file__).resolve().parents[1] / "docs" / "reference"

_ARRAY = "ndarray[dtype={t}, order='C']"
_MATRIX = "ndarray[dtype={t}, shape=(*, *), order='C']"
_OUT_ARRAY = "numpy.ndarray[dtype={t}, shape=(*)]"
_OUT_MATRIX = "numpy.ndarray[dtype={t}, shape=(*, *)]"

# Signature kinds: (parameter types, result type), "{t}" standing for the dtype.
KINDS = {
    1: ((_ARRAY, _ARRAY), _OUT_ARRAY),
    2: ((_ARRAY,), _OUT_ARRAY),
    3: ((_ARRAY,), "float"),
    4: ((_ARRAY,), "bool"),
    5: ((_ARRAY,), "int"),
    6: ((_MATRIX, _MATRIX), _OUT_MATRIX),
    7: ((_MATRIX,), "float"),
    8: ((_ARRAY, _ARRAY), "float"),
}


def signature(name, kind, dtype):
    """The rendered signature of one registration: no argument names were given,
    so one parameter shows as "arg", two as "arg0" and "arg1"."""
    params, result = KINDS[kind]
    names = ["arg"] if len(params) == 1 else [f"arg{i}" for i in range(len(params))]
    args = ", ".join(f"{n}: {p.format(t=dtype)}" for n, p in zip(names, params, strict=True))
    return f"{name}({args}, /) -> {result.format(t=dtype)}"


@dataclass
class Op:
    name: str
    kind: int
    doc: str  # the docstring
    family: str  # the family page, a file name in docs/reference
    computes: str  # Markdown: what is computed, in which order
    errors: str  # Markdown list items
    example: str  # Python lines; expressions print their repr as in an interpreter


_ARITH_ERRORS = '- `RuntimeError("shape mismatch")` when the two element counts differ, before anything is allocated.\n'
_EMPTY = '- `RuntimeError("{msg}: zero-length input")` for an empty input.\n'
_ELEM = "elementwise.md"
_RED = "reductions.md"
_LIN = "linalg.md"


def _arith(name, doc, op, example):
    return Op(name, 1, doc, _ELEM,
              f"A new 1-D array of n elements (n = the first extent of both inputs), `x[i] {op} y[i]` rounded once "
              "by IEEE 754 in the element type, for every i. The bits depend on nothing else: not the CPU, the "
              "target, the length or the alignment.",
              _ARITH_ERRORS, example)


def _unary(name, doc, what, lib, bound, extra, example):
    return Op(name, 2, doc, _ELEM,
              f"{what} of every element, as a new 1-D array of n elements (n = the first extent), in the input's "
              f"precision. Elements of the full blocks of L (4 float32, 2 float64) from the start are computed by "
              f"the function's lane formula, a fixed sequence of IEEE operations and fused multiply-adds "
              f"({bound} of the correctly rounded value, measured); the last n mod L elements are `{lib}f` / "
              f"`{lib}` of the C math library, stored unchanged. {extra}".rstrip(),
              "", example)


OPS = [
    _arith("add", "Element-wise addition", "+",
           "x = np.array([1, 2, 3], np.float32)\ntw.add(x, np.array([0.5, 0.25, 1e-8], np.float32))"),
    _arith("sub", "Element-wise subtraction", "-",
           "tw.sub(np.array([1.0, 0.0]), np.array([0.25, 0.0]))"),
    _arith("mul", "Element-wise multiplication", "*",
           "tw.mul(np.array([3, -2], np.float32), np.array([0.5, 0.0], np.float32))"),
    _arith("div", "Element-wise division", "/",
           "tw.div(np.array([1.0, 1.0, 0.0]), np.array([3.0, 0.0, 0.0]))"),
    _unary("exp", "Element-wise exponential", "e^x", "exp", "within 1 ulp",
           "Below -104 (float32) / -1000 (float64) the result is +0, at ±0 it is 1, from 88.72283935546875 "
           "(float32) / 709.7827128933841 (float64) on it is +inf, and NaN gives NaN, in blocks and tail alike.",
           "tw.exp(np.array([0, 1, -1, 100], np.float32))\n"
           "tw.exp(np.full(5, -3.8, np.float32)).view(np.uint32)  # four by the formula, the fifth by expf"),
    _unary("log", "Element-wise natural logarithm", "The natural logarithm", "log", "within 1 ulp",
           "±0 gives -inf, a negative input NaN, +inf gives +inf. The \"invalid\" flag for a negative input is "
           "raised only in the tail.",
           "tw.log(np.array([1, np.e, 0, -1], np.float32))"),
    Op("sqrt", 2, "Element-wise square root", _ELEM,
       "The correctly rounded IEEE square root of every element, as a new 1-D array of n elements (n = the first "
       "extent), in the input's precision; blocks and tail alike, so the bits never depend on the length or the "
       "target. A negative input gives NaN and raises \"invalid\".",
       "", "tw.sqrt(np.array([4.0, 2.0]))"),
    _unary("sin", "Element-wise sine", "The sine", "sin", "within 2 ulp for ordinary arguments",
           "Lanes of very large arguments (float32: |x| ≥ 2^23; float64: fma(|x|, 1/π, 0.5) ≥ 2^31) also take "
           "the library's `sinf` / `sin`. ±0 gives ±0 and ±inf gives NaN.",
           "tw.sin(np.array([0.0, 1.5707963267948966]))"),
    _unary("cos", "Element-wise cosine", "The cosine", "cos", "within 2 ulp for ordinary arguments",
           "Lanes of very large arguments (float32: |x| ≥ 2^23; float64: |x| · (1/π) ≥ 2^30) also take the "
           "library's `cosf` / `cos`. ±inf gives NaN.",
           "tw.cos(np.array([0, 3.1415927, 1, -1], np.float32))"),
    _unary("asin", "Element-wise arcsine", "The arcsine", "asin", "within 2 ulp",
           "|x| > 1 gives NaN; asin(±1) = ±π/2.",
           "tw.asin(np.array([0.5, 1.0]))"),
    _unary("acos", "Element-wise arccosine", "The arccosine", "acos", "within 1 ulp",
           "|x| > 1 gives NaN; acos(1) = +0, acos(-1) = π, acos(±0) = π/2.",
           "tw.acos(np.array([1.0, -1.0]))"),
    Op("reduce_sum", 3, "Sum reduction", _RED,
       "The sum of the first n elements (n = the first extent) in the element type, as a Python `float`. n = 1 "
       "returns x[0] as stored; float32 n = 2, 3 add left to right from +0.0; otherwise lane k of one 16-byte "
       "accumulator (L = 4 float32, 2 float64 lanes) adds x[k], x[k+L], ... over the full blocks, the lanes "
       "combine as (a0 + a1) + (a2 + a3) or a0 + a1, and the tail follows one element at a time. No pairwise or "
       "compensated summation: a float32 sum stops growing once a lane reaches 2^24 times the addend.",
       _EMPTY.format(msg="reduce_sum"),
       "x = np.array([1e8, 1, -1e8, 1], np.float32)\n"
       "tw.reduce_sum(x)  # (1e8 + 1) + (-1e8 + 1): both pairs lose the 1\n"
       "tw.reduce_sum(x.astype(np.float64))  # (1e8 - 1e8) + (1 + 1)"),
    Op("reduce_prod", 3, "Product reduction", _RED,
       "The product of the first n elements in the element type, as a Python `float`, in the lane order of "
       "`reduce_sum`, each lane starting from 1.0 (float32 n = 2, 3: left to right from 1.0; n = 1: x[0]).",
       _EMPTY.format(msg="reduce_prod"),
       "tw.reduce_prod(np.array([1.5, 2, 4, 0.5, 3], np.float32))"),
    Op("reduce_min", 3, "Minimum value", _RED,
       "The smallest of the first n elements, as a Python `float`: IEEE minNum in each of L lanes over the full "
       "blocks, the lanes combined NaN-propagating with -0.0 < +0.0, then the tail by strict comparison. With "
       "n ≥ L the result is NaN exactly when some lane received only NaNs; float32 n = 2, 3 give NaN exactly "
       "when x[0] is NaN. The rules per stage are on the family page.",
       _EMPTY.format(msg="reduce_min"),
       "tw.reduce_min(np.array([0.0, -0.0, 1, 2]))\n"
       "tw.reduce_min(np.array([3, np.nan, -0.0, 0.0, 2], np.float32))  # lane 1 saw only the NaN"),
    Op("reduce_max", 3, "Maximum value", _RED,
       "The largest of the first n elements, as a Python `float`: the mirror of `reduce_min` (maxNum per lane, "
       "+0.0 > -0.0 across lanes, strict comparison for the tail).",
       _EMPTY.format(msg="reduce_max"),
       "tw.reduce_max(np.array([-0.0, 0.0, -1, -2]))\n"
       "tw.reduce_max(np.array([np.nan, 3, 1, 2, 5, 0, 0, 0, np.nan], np.float32))  # no lane saw only NaNs"),
    Op("reduce_mean", 3, "Mean value", _RED,
       "`reduce_sum(x) / n` in the element type, n rounded to the element type (above 2^24 elements a float32 "
       "mean divides by a rounded n), as a Python `float`.",
       _EMPTY.format(msg="reduce_sum"),
       "tw.reduce_mean(np.array([1, 2, 3, 4, 5], np.float32))"),
    Op("reduce_var", 3, "Variance", _RED,
       "The population variance (divisor n), in two passes: m = `reduce_mean(x)`, then one sequential chain "
       "`acc = fma(d, d, acc)` with `d = x[i] - m` from i = 0, divided by n rounded to the element type. "
       "`reduce_var([inf])` is NaN.",
       _EMPTY.format(msg="reduce_sum"),
       "tw.reduce_var(np.array([1.0, 2.0, 3.0, 4.0]))"),
    Op("reduce_std", 3, "Standard deviation", _RED,
       "The correctly rounded square root of `reduce_var(x)`.",
       _EMPTY.format(msg="reduce_sum"),
       "tw.reduce_std(np.array([2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0]))"),
    Op("reduce_any", 4, "Returns true if any element is non-zero", _RED,
       "True when some element of the first n is non-zero, as a Python `bool`: +0.0 and -0.0 are zero, NaN and "
       "±inf are not. False for an empty array. The scan stops at the first deciding element.",
       "",
       "tw.reduce_any(np.array([0.0, -0.0]))\ntw.reduce_any(np.array([0, np.nan], np.float32))"),
    Op("reduce_all", 4, "Returns true if all elements are non-zero", _RED,
       "True when no element of the first n is ±0.0, as a Python `bool` (NaN counts as non-zero). True for an "
       "empty array. The scan stops at the first deciding element.",
       "",
       "tw.reduce_all(np.array([1.0, np.nan]))\ntw.reduce_all(np.array([1, -0.0], np.float32))"),
    Op("argmax", 5, "Index of maximum value", _RED,
       "The index of the first largest element by strict comparison from x[0], as a Python `int`: a NaN is "
       "never chosen, and a NaN x[0] gives 0. With NaNs present it may differ from `reduce_max`.",
       _EMPTY.format(msg="argmax"),
       "tw.argmax(np.array([1, 5, 5, np.nan], np.float32))\ntw.argmax(np.array([np.nan, 5.0]))"),
    Op("argmin", 5, "Index of minimum value", _RED,
       "The index of the first smallest element by strict comparison from x[0], as a Python `int`; the mirror "
       "of `argmax`.",
       _EMPTY.format(msg="argmin"),
       "tw.argmin(np.array([3, -1, -1, 2], np.float32))"),
    Op("cumsum", 2, "Cumulative sum", _LIN,
       "The running sum as a new 1-D array of n elements: one sequential chain in the element type from +0.0, "
       "`s = s + x[i]`, every prefix stored; no lanes, no compensation, no fused operation. A leading -0.0 "
       "becomes +0.0.",
       "",
       "tw.cumsum(np.array([1e8, 1, -1e8, 1], np.float32))"),
    Op("cumprod", 2, "Cumulative product", _LIN,
       "The running product as a new 1-D array of n elements: one sequential chain in the element type from "
       "1.0, `p = p * x[i]`, every prefix stored. A leading -0.0 stays -0.0.",
       "",
       "tw.cumprod(np.array([1.0, 2.0, 3.0, 4.0]))"),
    Op("matmul", 6, "Matrix multiplication using BLAS", _LIN,
       "The product of two 2-D C-contiguous arrays as a new (rows of a, columns of b) array, by one "
       "`cblas_sgemm` (float32) or `cblas_dgemm` (float64) call of the bundled OpenBLAS, row-major, alpha 1, "
       "beta 0, the inputs as they lie. Summation order, blocking, fused multiply-adds and threads are "
       "OpenBLAS's, so the last bits can change with its version, CPU kernel and thread count. An inner extent "
       "of 0 gives zeros. A transposed view (`a.T`) is not C-contiguous and is converted, a float64 one to "
       "float32: pass `np.ascontiguousarray(a.T)`.",
       '- `RuntimeError("matmul: inner dims must match")` when `a.shape[1] != b.shape[0]`, before anything is '
       "allocated or called.\n"
       "- `ValueError` (naming the extent) for an extent above 2,147,483,647, or a result whose byte size does "
       "not fit in 64 bits; `MemoryError` when the result cannot be allocated.\n"
       "- `TypeError` for an argument that is not two-dimensional (it is never converted).\n",
       "a = np.arange(6.0).reshape(2, 3)\ntw.matmul(a, np.ascontiguousarray(a.T))"),
    Op("trace", 7, "Matrix trace (sum of diagonal elements)", _LIN,
       "The sum of the min(rows, columns) diagonal elements of a 2-D array, strictly left to right from +0.0 "
       "in the element type, as a Python `float`; no BLAS. An array with no rows or no columns gives +0.0.",
       "- `TypeError` for an argument that is not two-dimensional (it is never converted).\n",
       "tw.trace(np.array([[1e8, 0, 0], [0, 1, 0], [0, 0, -1e8]], np.float32))  # 1e8 + 1 rounds to 1e8"),
    Op("norm", 3, "Vector norm (Euclidean/L2)", _LIN,
       "The Euclidean norm of the first n elements, the correctly rounded square root of `dot(x, x)` (one "
       "`cblas_sdot` / `cblas_ddot` call up to 2,147,483,647 elements, pieces of 2^30 added left to right "
       "beyond), as a Python `float`. No rescaling: a sum of squares beyond the element type's range gives "
       "+inf, one below it 0. An empty array gives 0.0.",
       "",
       "tw.norm(np.array([3, 4], np.float32))\ntw.norm(np.array([1e30, 1e30], np.float32))"),
    Op("dot", 8, "Dot product of two vectors", _LIN,
       "The inner product of the first n elements of two arrays, as a Python `float`: one `cblas_sdot` "
       "(float32) or `cblas_ddot` (float64) call of the bundled OpenBLAS up to 2,147,483,647 elements; longer "
       "inputs go to the routine in pieces of 2^30 elements whose values are added left to right in the element "
       "type. The order inside a call is OpenBLAS's.",
       '- `RuntimeError("dot: vectors must have the same length")` when the element counts differ, before '
       "anything is called.\n",
       "tw.dot(np.array([1.0, 2.0, 3.0]), np.array([4.0, 5.0, 6.0]))"),
]


def run_example(code):
    """The example as an interpreter session: each line after ">>> ", each
    expression's repr (or its printed output) below it."""
    import numpy as np
    import tarnwick_ml as tw

    scope = {"np": np, "tw": tw}
    lines = [">>> import numpy as np", ">>> import tarnwick_ml as tw"]
    for line in code.split("\n"):
        lines.append(">>> " + line)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            try:
                value = eval(compile(line, "<example>", "eval"), scope)
            except SyntaxError:
                exec(compile(line, "<example>", "exec"), scope)
                value = None
        text = out.getvalue() + (repr(value) if value is not None else "")
        lines.extend(text.rstrip("\n").split("\n") if text else [])
    return "\n".join(lines)


def page(op):
    families = {_ELEM: "Element-wise functions", _RED: "Reductions", _LIN: "Scans and linear algebra"}
    return (f"# {op.name}\n\n"
            f"{op.doc}.\n\n"
            "```text\n"
            f"{signature(op.name, op.kind, 'float32')}\n"
            f"{signature(op.name, op.kind, 'float64')}\n"
            "```\n\n"
            "Arguments are positional only; the `float32` registration is tried first (see "
            "[Arguments and results](../guarantees.md#arguments-and-results)).\n\n"
            "## What it computes\n\n"
            f"{op.computes}\n\n"
            "## Errors\n\n"
            f"{op.errors}"
            "- `TypeError` when neither registration accepts the call: an argument that is not an array (a list, "
            "a number, `None`), a read-only or complex array, a keyword argument or a wrong number of arguments; "
            "the message lists both signatures.\n"
            "- `ValueError` for an array whose first extent exceeds the number of elements it holds (shape "
            "(3, 0)), or that lives on another device.\n\n"
            "## Example\n\n"
            "```python\n"
            f"{run_example(op.example)}\n"
            "```\n\n"
            f"The rules of the family: [{families[op.family]}]({op.family}).\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    opts = parser.parse_args()
    stale = []
    for op in OPS:
        path, text = REFERENCE / f"{op.name}.md", page(op)
        if opts.check:
            if not path.exists() or path.read_text() != text:
                stale.append(path.name)
        else:
            path.write_text(text)
    if stale:
        print("reference pages not what tools/docs_reference.py writes:", ", ".join(stale), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
