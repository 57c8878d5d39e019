"""Scalar reference models of the reductions' evaluation orders, written
step by step from the definitions and sharing nothing with the kernels.
Every arithmetic step is one NumPy scalar operation in the array's dtype."""

import math

import numpy as np

from helpers import LANES, libm

_UINT = {np.dtype(np.float32): np.uint32, np.dtype(np.float64): np.uint64}
_MANTISSA = {np.dtype(np.float32): 23, np.dtype(np.float64): 52}


def lanes_of(x):
    return LANES[x.dtype.type]


def _lane_fold(x, op, start):
    """The lane chains, the pairwise combination and the tail, as prescribed;
    each lane's chain is a strictly sequential accumulate."""
    dt = x.dtype.type
    n, L = len(x), lanes_of(x)
    if n == 1:
        return x[0]
    if n < L:
        s = dt(start)
        for v in x:
            s = op(s, v)
        return s
    B = n // L
    rows = np.vstack([np.full((1, L), start, dtype=dt), x[: B * L].reshape(B, L)])
    a = op.accumulate(rows, axis=0)[-1]
    s = op(op(a[0], a[1]), op(a[2], a[3])) if L == 4 else op(a[0], a[1])
    for v in x[B * L:]:
        s = op(s, v)
    return s


def reduce_sum(x):
    if len(x) == 0:
        raise RuntimeError("reduce_sum: zero-length input")
    with np.errstate(all="ignore"):
        return _lane_fold(x, np.add, 0.0)


def reduce_prod(x):
    if len(x) == 0:
        raise RuntimeError("reduce_prod: zero-length input")
    with np.errstate(all="ignore"):
        return _lane_fold(x, np.multiply, 1.0)


def reduce_mean(x):
    with np.errstate(all="ignore"):
        return reduce_sum(x) / x.dtype.type(len(x))


def reduce_var(x):
    dt = x.dtype.type
    m = reduce_mean(x)
    fma = libm("fma", dt)
    acc = dt(0.0)
    with np.errstate(all="ignore"):
        for v in x:
            d = v - m
            acc = fma(d, d, acc)[()]
        return acc / dt(len(x))


def reduce_std(x):
    with np.errstate(all="ignore"):
        return np.sqrt(reduce_var(x))


def _better(is_max):
    # On Python floats: comparisons are quiet and exact for both dtypes.
    return (lambda a, b: a > b) if is_max else (lambda a, b: a < b)


def _elements(x):
    """Each element as (value as a Python float, bit pattern, is signalling)."""
    u = x.view(_UINT[x.dtype])
    m = _MANTISSA[x.dtype]
    magnitude = u & ~_UINT[x.dtype](1 << (8 * x.dtype.itemsize - 1))
    infinity = int(np.array([np.inf], x.dtype).view(_UINT[x.dtype])[0])
    signalling = (magnitude > infinity) & (((magnitude >> (m - 1)) & 1) == 0)
    return list(zip(x.tolist(), u.tolist(), signalling.tolist(), strict=True))


def _ordered(a, b, is_max):
    """The better of two numbers, -0.0 below +0.0 (a tie of zeros: the sign
    bits AND for the maximum, OR for the minimum)."""
    better = _better(is_max)
    if better(b[0], a[0]):
        return b
    if better(a[0], b[0]):
        return a
    u = a[1] & b[1] if is_max else a[1] | b[1]
    return (a[0] if u == a[1] else b[0], u, False)


def _lane_rule(a, y, is_max, nan):
    """IEEE 754-2008 minNum / maxNum."""
    if a[2] or y[2]:
        return nan
    if math.isnan(a[0]):
        return y
    if math.isnan(y[0]):
        return a
    return _ordered(a, y, is_max)


def _extremum(x, is_max, name):
    n, L = len(x), lanes_of(x)
    if n == 0:
        raise RuntimeError(f"{name}: zero-length input")
    if n == 1:
        return x[0]
    e = _elements(x)
    nan = _elements(np.array([np.nan], x.dtype))[0]
    better = _better(is_max)
    if n < L:
        m, start = e[0], 1
    else:
        B = n // L
        lanes = e[:L]
        for b in range(1, B):
            for k in range(L):
                lanes[k] = _lane_rule(lanes[k], e[b * L + k], is_max, nan)
        if any(math.isnan(v[0]) for v in lanes):
            m = nan
        elif L == 4:
            m = _ordered(_ordered(lanes[0], lanes[1], is_max), _ordered(lanes[2], lanes[3], is_max), is_max)
        else:
            m = _ordered(lanes[0], lanes[1], is_max)
        start = B * L
    for v in e[start:]:
        if better(v[0], m[0]):
            m = v
    return np.array([m[1]], _UINT[x.dtype]).view(x.dtype)[0]


def reduce_min(x):
    return _extremum(x, False, "reduce_min")


def reduce_max(x):
    return _extremum(x, True, "reduce_max")


def _index(x, is_max, name):
    if len(x) == 0:
        raise RuntimeError(f"{name}: zero-length input")
    better = _better(is_max)
    v = x.tolist()
    best, index = v[0], 0
    for i in range(1, len(v)):
        if better(v[i], best):
            best, index = v[i], i
    return index


def argmax(x):
    return _index(x, True, "argmax")


def argmin(x):
    return _index(x, False, "argmin")


def reduce_any(x):
    return any(v != 0.0 for v in x.tolist())


def reduce_all(x):
    return all(v != 0.0 for v in x.tolist())
