"""Reference models of the scans, trace and the BLAS operations.

cumsum, cumprod and trace: one IEEE operation per element in the element
type, in index order, as prescribed. dot, norm and matmul: the exact value,
summed from +0.0 and rounded once, which every summation order (and every
fused step) gives wherever each partial sum is exact; only such inputs are
compared bit for bit."""

import math

import numpy as np

SCANS = {"cumsum": (0.0, np.add), "cumprod": (1.0, np.multiply)}


def scan(name, x):
    """acc = start; acc = acc op x[i], one NumPy scalar step of the dtype each."""
    start, op = SCANS[name]
    acc = x.dtype.type(start)
    out = []
    with np.errstate(all="ignore"):
        for v in x:
            acc = op(acc, v)
            out.append(acc)
    return np.array(out, dtype=x.dtype)


def scan_accumulate(name, x):
    """The same chain through NumPy's sequential ufunc accumulate, with the start prepended."""
    start, op = SCANS[name]
    with np.errstate(all="ignore"):
        return op.accumulate(np.concatenate([np.array([start], x.dtype), x]))[1:]


def trace(a):
    acc = a.dtype.type(0.0)
    with np.errstate(all="ignore"):
        for i in range(min(a.shape)):
            acc = acc + a[i, i]
    return acc


# 2^1074 times any finite double (so any float) is an integer.
_SHIFT = 1074


def _scaled_integers(v):
    mantissa, exponent = np.frexp(v.astype(np.float64))
    m = (mantissa * 2.0**53).astype(np.int64).tolist()
    s = (exponent.astype(np.int64) - 53 + _SHIFT).tolist()
    return [a << b if b >= 0 else a >> -b for a, b in zip(m, s, strict=True)]


def dot(x, y):
    """The exact inner product rounded once (through double, exact whenever
    the value is one of the dtype); infinities and NaNs as IEEE products and
    sums give them in any order."""
    t = x.dtype.type
    finite = np.isfinite(x) & np.isfinite(y)
    with np.errstate(all="ignore"):
        special = float(np.sum((x[~finite] * y[~finite]).astype(np.float64)))
    total = sum(a * b for a, b in zip(_scaled_integers(x[finite]), _scaled_integers(y[finite]), strict=True))
    try:
        exact = total / 2 ** (2 * _SHIFT)
    except OverflowError:
        exact = math.inf if total > 0 else -math.inf
    with np.errstate(all="ignore"):
        return t(exact + special) if special else t(exact)


def norm(x):
    with np.errstate(all="ignore"):
        return np.sqrt(dot(x, x))


def matmul(a, b):
    out = np.empty((a.shape[0], b.shape[1]), a.dtype)
    for i in range(out.shape[0]):
        for j in range(out.shape[1]):
            out[i, j] = dot(a[i], b[:, j])
    return out
