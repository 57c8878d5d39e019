"""Checks that the installed tarnwick_ml gives the reference bits on this machine.

Runs every operation over the fixed corpus of corpus.py and compares, per
operation and dtype, with the committed reference (reference_bits.json):

- exact elements (arithmetic, sqrt, lane-formula elements, reductions, scans,
  trace) and every outcome (result shape, scalar type, exception) must be the
  same bits; NaNs compare equal whatever their sign and payload;
- math-library elements (the tail of the unary functions, large-argument
  lanes of sin and cos) are compared with this machine's math library and
  reported, since they follow the library in use;
- BLAS results (matmul, dot, norm) are reported with their distance in ulp
  from the reference, never failed.

It first prints what a bug report needs: the module's file, NumPy, the SIMD
target the module runs and the BLAS it loaded. Exit status 1 when an exact
element or outcome differs.

    tarnwick-check-bits                           # check (installed with the wheel)
    python tools/check_bits.py                    # the same from a source checkout
    python tools/check_bits.py --regenerate       # rewrite the checkout's reference

Regenerating changes the module's numerical contract: commit a new reference
only with the change that explains it."""

import argparse
import base64
import ctypes
import ctypes.util
import hashlib
import json
import zlib
from dataclasses import dataclass, field
from fractions import Fraction
from pathlib import Path

import numpy as np

from . import corpus, platform_info

REFERENCE = Path(__file__).resolve().parent / "reference_bits.json"
QUIET_NAN = {"float32": np.uint32(0x7FC00000), "float64": np.uint64(0x7FF8000000000000)}
LIBRARY_FUNCTIONS = ("exp", "log", "sin", "cos", "asin", "acos")
BLAS = ("matmul", "dot", "norm")
# What a differing exact bit means, said wherever one is reported.
CONTRACT = ("An exact result differs from the reference. A change that does this on purpose changes the numerical "
            "contract: list it under \"Numerical contract\" in CHANGELOG.md and regenerate the reference "
            "(tools/check_bits.py --regenerate) in the same commit. Otherwise it is a fault: report it with the lines "
            "above.")


def canonical(values, dtype):
    """Bit patterns with every NaN replaced by the default quiet NaN."""
    values = np.ascontiguousarray(values, dtype=dtype)
    return np.where(np.isnan(values), QUIET_NAN[dtype], values.view(corpus.UINT[dtype]))


_libm = ctypes.CDLL(ctypes.util.find_library("m") or "libm.so.6")


def library_values(name, values, dtype):
    """The local math library's function (expf or exp, ...) of every value."""
    fn = getattr(_libm, name + ("f" if dtype == "float32" else ""))
    c_type = ctypes.c_float if dtype == "float32" else ctypes.c_double
    fn.restype, fn.argtypes = c_type, [c_type]
    return np.array([fn(float(v)) for v in values], dtype=dtype)


def large_argument(name, values, dtype):
    """Finite lanes of sin and cos whose block result is the math library's:
    float |x| >= 2^23; double sin fma(|x|, 1/pi, 0.5) >= 2^31; double cos
    |x| * (1/pi) >= 2^30."""
    with np.errstate(invalid="ignore"):  # signalling NaNs
        a = np.abs(values.astype(np.float64))
        p = a * float.fromhex("0x1.45f306dc9c883p-2")
    finite = np.isfinite(a)
    if dtype == "float32":
        return finite & (a >= 2.0**23)
    if name == "cos":
        return finite & (p >= 2.0**30)
    large = finite & (p >= 2.0**31)
    # The rounded product decides all but the values next to the cut-over.
    invpi = float.fromhex("0x1.45f306dc9c883p-2")
    for i in np.flatnonzero(finite & (np.abs(p - 2.0**31) < 2.0)):
        large[i] = float(Fraction(float(a[i])) * Fraction(invpi) + Fraction(1, 2)) >= 2.0**31
    return large


def ulp_distance(got, expected, dtype):
    """|order(got) - order(expected)| per element; NaN against NaN is 0, NaN against a number infinite."""
    sign = np.uint64(1) << np.uint64(8 * np.dtype(dtype).itemsize - 1)

    def order(bits):
        b = bits.astype(np.uint64)
        magnitude = (b & ~sign).astype(np.float64) if dtype == "float32" else (b & ~sign).astype(object)
        return np.where(b & sign, -magnitude, magnitude)

    g, e = np.asarray(got, dtype), np.asarray(expected, dtype)
    d = np.abs(order(g.view(corpus.UINT[dtype])) - order(e.view(corpus.UINT[dtype]))).astype(np.float64)
    d[np.isnan(g) & np.isnan(e)] = 0
    d[np.isnan(g) != np.isnan(e)] = np.inf
    return d


def outcome(result):
    """What a call gave, as a token; arrays give their shape, their bits are compared apart."""
    if isinstance(result, Exception):
        return f"e:{type(result).__name__}: {result}"
    if isinstance(result, np.ndarray):
        return f"a:{result.dtype}:{result.shape}"
    if isinstance(result, bool):
        return f"b:{int(result)}"
    if isinstance(result, int):
        return f"i:{result}"
    if isinstance(result, float):
        return f"f:{int(canonical(np.array([result]), 'float64')[0]):016x}"
    return f"?:{type(result).__name__}"


def call(module, c):
    try:
        return getattr(module, c.op)(*c.args)
    except Exception as e:  # noqa: BLE001 - the outcome itself is compared
        return e


def _describe(c):
    return ", ".join(f"{k}={v}" for k, v in c.about.items())


def _hex(bits):
    return f"{int(bits):#0{2 + 2 * bits.itemsize}x}"


def _little_endian(bits):
    """The bytes of bit patterns in one byte order on every machine."""
    return np.ascontiguousarray(bits, bits.dtype.newbyteorder("<")).tobytes()


def _pack(array):
    return base64.b64encode(zlib.compress(_little_endian(array), 9)).decode()


def _unpack(text, dtype):
    return np.frombuffer(zlib.decompress(base64.b64decode(text)), dtype=np.dtype(dtype).newbyteorder("<"))


@dataclass
class OpReport:
    op: str
    dtype: str
    digest: str = ""
    calls: int = 0
    exact: int = 0
    library: int = 0
    blas: int = 0
    difference: str = ""
    library_differences: int = 0
    library_first: str = ""
    blas_max_ulp: float = 0.0
    blas_first: str = ""
    # Kept for writing a reference.
    tokens: list = field(default_factory=list, repr=False)
    values: list = field(default_factory=list, repr=False)

    def line(self):
        head = f"{self.dtype:8} {self.op:12}"
        if self.op in BLAS:
            text = (f"BLAS: {self.blas:,} elements in {self.calls} calls,"
                    f" max {self.blas_max_ulp:g} ulp from the reference")
            if self.blas_first:
                text += f" ({self.blas_first})"
            if self.difference:
                text = f"DIFFERENT: {self.difference}; {text}"
            return f"{head} {text}"
        text = f"same bits: {self.exact:,} exact elements and outcomes in {self.calls} calls"
        if self.difference:
            text = f"DIFFERENT: {self.difference}"
        if self.library:
            if self.library_differences:
                text += (f"; math library: {self.library_differences} of {self.library:,} elements differ from"
                         f" this machine's ({self.library_first})")
            else:
                text += f"; {self.library:,} math-library elements match this machine's"
        return f"{head} {text}"


class Checker:
    """Runs one operation and dtype over the corpus; with a reference, compares."""

    def __init__(self, module, op, dtype, reference=None):
        self.module, self.op, self.dtype = module, op, dtype
        self.ref = reference
        self.report = OpReport(op, dtype)
        self.hash = hashlib.sha256()
        self.value_offset = 0
        if op in corpus.BINARY or op in corpus.UNARY:
            self._prepare_pool()

    def _prepare_pool(self):
        x, y = corpus.pool_pair(self.dtype)
        self.pool_x, self.pool_y = x, y
        self.block_library = np.zeros(x.size, bool)
        self.pool_library = None
        if self.op in LIBRARY_FUNCTIONS:
            self.pool_library = canonical(library_values(self.op, x, self.dtype), self.dtype)
            if self.op in ("sin", "cos"):
                self.block_library = large_argument(self.op, x, self.dtype)
        if self.ref is None:
            args = (x, y) if self.op in corpus.BINARY else (x,)
            table = canonical(getattr(self.module, self.op)(*args), self.dtype)
            self.table = np.where(self.block_library, 0, table).astype(corpus.UINT[self.dtype])
        else:
            self.table = _unpack(self.ref["table"], corpus.UINT[self.dtype])

    def _differ(self, text):
        if not self.report.difference:
            self.report.difference = text

    def _token(self, c, token):
        r = self.report
        self.hash.update(token.encode() + b"\n")
        if self.ref is None:
            r.tokens.append(token)
        elif r.calls >= len(self.ref["tokens"]):
            self._differ(f"call {r.calls} ({_describe(c)}) is not in the reference")
        elif token != self.ref["tokens"][r.calls]:
            self._differ(f"call {r.calls} ({_describe(c)}): got {token}, expected {self.ref['tokens'][r.calls]}")
        return token

    def _stored_values(self, got):
        """The reference's values for this call's array result, in call order."""
        if self.ref is None:
            self.report.values.append(got)
            return got
        start, self.value_offset = self.value_offset, self.value_offset + got.size
        return self.ref["values"][start:self.value_offset]

    def run(self, c):
        result = call(self.module, c)
        token = outcome(result)
        if self.op in BLAS and token.startswith("f:"):
            token = "f"  # the value is the library's; compared apart
        self._token(c, token)
        if isinstance(result, np.ndarray) and result.dtype == np.dtype(self.dtype):
            got = canonical(result, self.dtype).ravel()
            if self.op in corpus.BINARY or self.op in corpus.UNARY:
                self._elementwise(c, got)
            elif self.op in BLAS:
                self._blas(c, got, self._stored_values(got))
            else:
                self._exact_array(c, got, self._stored_values(got))
        elif token == "f":
            got = canonical(np.array([result], self.dtype), self.dtype)
            self._blas(c, got, self._stored_values(got))
        elif not token.startswith("e:"):
            self.report.exact += 1
        self.report.calls += 1

    def _elementwise(self, c, got):
        n = got.size
        index = c.pool_index
        tail = np.arange(n) >= n - n % corpus.LANES[self.dtype]
        library = self.block_library[index] | (tail if self.op in LIBRARY_FUNCTIONS else False)
        exact = ~library
        self.hash.update(_little_endian(np.where(exact, got, 0).astype(got.dtype)))
        self.report.exact += int(exact.sum())
        self.report.library += int(library.sum())
        wrong = exact & (got != self.table[index])
        if wrong.any():
            i = int(np.flatnonzero(wrong)[0])
            inputs = ", ".join(_hex(a.view(corpus.UINT[self.dtype])[i]) for a in c.args)
            self._differ(f"call {self.report.calls} ({_describe(c)}), element {i}: input {inputs},"
                         f" got {_hex(got[i])}, expected {_hex(self.table[index][i])}"
                         f" ({int(wrong.sum())} elements differ)")
        if library.any():
            off = library & (got != self.pool_library[index])
            self.report.library_differences += int(off.sum())
            if off.any() and not self.report.library_first:
                i = int(np.flatnonzero(off)[0])
                self.report.library_first = (f"first: call {self.report.calls} ({_describe(c)}), element {i}:"
                                             f" input {_hex(c.args[0].view(corpus.UINT[self.dtype])[i])},"
                                             f" got {_hex(got[i])}, library {_hex(self.pool_library[index][i])}")

    def _exact_array(self, c, got, expected):
        self.hash.update(_little_endian(got))
        self.report.exact += got.size
        wrong = got != expected
        if wrong.any():
            i = int(np.flatnonzero(wrong)[0])
            inputs = ", ".join(_hex(a.ravel().view(corpus.UINT[self.dtype])[i]) for a in c.args if a.size > i)
            self._differ(f"call {self.report.calls} ({_describe(c)}), element {i}: input {inputs},"
                         f" got {_hex(got[i])}, expected {_hex(expected[i])}")

    def _blas(self, c, got, expected):
        self.report.blas += got.size
        if got.size:
            d = ulp_distance(got.view(self.dtype), np.asarray(expected).view(self.dtype), self.dtype)
            i = int(np.argmax(d))
            if d[i] > self.report.blas_max_ulp:
                self.report.blas_max_ulp = float(d[i])
                self.report.blas_first = (f"call {self.report.calls} ({_describe(c)}), element {i}:"
                                          f" got {_hex(got[i])}, reference {_hex(expected[i])}")

    def finish(self):
        self.report.digest = self.hash.hexdigest()
        if self.ref is not None:
            if self.report.calls != len(self.ref["tokens"]):
                self._differ(f"{self.report.calls} calls, the reference has {len(self.ref['tokens'])}")
            if self.report.digest != self.ref["digest"] and not self.report.difference:
                self._differ("the digest differs from the reference")


def run_operation(module, op, dtype, reference=None):
    checker = Checker(module, op, dtype, reference)
    for c in corpus.calls(op, dtype):
        checker.run(c)
    checker.finish()
    return checker


def load_reference(path=REFERENCE):
    """The stored reference, per dtype and operation, with its detail unpacked."""
    data = json.loads(Path(path).read_text())
    out = {}
    for dtype in corpus.DTYPES:
        for op, entry in data["operations"][dtype].items():
            detail = data["detail"][f"{dtype}/{op}"]
            ref = dict(entry, tokens=zlib.decompress(base64.b64decode(detail["tokens"])).decode().split("\n"))
            if "table" in detail:
                ref["table"] = detail["table"]
            if "values" in detail:
                ref["values"] = _unpack(detail["values"], corpus.UINT[dtype])
            out[dtype, op] = ref
    return out


def write_reference(reports, tables, path=REFERENCE):
    operations = {d: {} for d in corpus.DTYPES}
    detail = {}
    for r in reports:
        operations[r.dtype][r.op] = {"digest": r.digest, "calls": r.calls, "exact": r.exact,
                                     "library": r.library, "blas": r.blas}
        entry = {"tokens": base64.b64encode(zlib.compress("\n".join(r.tokens).encode(), 9)).decode()}
        if (r.dtype, r.op) in tables:
            entry["table"] = _pack(tables[r.dtype, r.op])
        if r.values:
            entry["values"] = _pack(np.concatenate(r.values))
        detail[f"{r.dtype}/{r.op}"] = entry
    text = {
        "about": "Reference bits of every operation over the corpus of tools/bits_corpus.py; written by"
                 " tools/check_bits.py --regenerate. A change to this file is a change of the numerical contract.",
        "operations": operations,
        "detail": detail,
    }
    Path(path).write_text(json.dumps(text, indent=1) + "\n")


def regenerate(module):
    """Runs the corpus, then checks every call against the tables it wrote, so
    a module whose own calls disagree with each other writes no reference."""
    reports, tables = [], {}
    for dtype in corpus.DTYPES:
        for op in corpus.OPERATIONS:
            checker = run_operation(module, op, dtype)
            report = checker.report
            if report.difference:
                raise SystemExit(f"{dtype} {op}: the module disagrees with itself: {report.difference}")
            if op in corpus.BINARY or op in corpus.UNARY:
                tables[dtype, op] = checker.table
            reports.append(report)
            print(report.line(), flush=True)
    write_reference(reports, tables)


def check(module, reference, echo=print):
    """Every report, one per dtype and operation."""
    reports = []
    for dtype in corpus.DTYPES:
        for op in corpus.OPERATIONS:
            if (dtype, op) not in reference:
                report = OpReport(op, dtype, difference="not in the reference")
            else:
                report = run_operation(module, op, dtype, reference[dtype, op]).report
            reports.append(report)
            echo(report.line())
    return reports


def main(argv=None, source_checkout=False):
    """The check; `--regenerate` only from a source checkout (tools/check_bits.py),
    whose reference is the committed one."""
    parser = argparse.ArgumentParser(prog=None if source_checkout else "tarnwick-check-bits",
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("--targets", default="",
                        help="the targets the installed build holds, as in TARNWICK_TARGETS (default: all of the"
                             " platform's, as in every wheel)")
    if source_checkout:
        parser.add_argument("--regenerate", action="store_true",
                            help=f"rewrite {REFERENCE.name} from the installed module (changes the numerical contract)")
    args = parser.parse_args(argv)
    import tarnwick_ml

    print(f"tarnwick_ml from {tarnwick_ml.__file__}, NumPy {np.__version__}")
    for line in platform_info.describe(tarnwick_ml, args.targets):
        print(line)
    if getattr(args, "regenerate", False):
        regenerate(tarnwick_ml)
        digest = hashlib.sha256(REFERENCE.read_bytes()).hexdigest()
        print(f"wrote {REFERENCE}, SHA-256 {digest}: list it under \"Numerical contract\" in CHANGELOG.md")
        return 0
    reports = check(tarnwick_ml, load_reference(), lambda line: print(line, flush=True))
    different = [r for r in reports if r.difference]
    print(f"{len(reports) - len(different)} of {len(reports)} operations and dtypes give the reference bits")
    if different:
        print(CONTRACT)
    return 1 if different else 0
