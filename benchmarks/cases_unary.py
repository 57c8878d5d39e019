"""Benchmark rows of the unary element-wise functions: random inputs over
each function's domain (fresh values, so NumPy's branchy library calls are
not flattered by a learned pattern)."""

import numpy as np
import tarnwick_ml as tw

from bench_core import Case


def _uniform(low, high):
    return lambda rng, n, dtype: (rng.uniform(low, high, n).astype(dtype),)


def _strided(make):
    # every other element of a twice-as-long array: a slice the float32 overload reads with its stride
    return lambda rng, n, dtype: tuple(np.repeat(a, 2)[::2] for a in make(rng, n, dtype))


def _log_uniform(rng, n, dtype):
    return (np.exp(rng.uniform(np.log(1e-30), np.log(1e30), n)).astype(dtype),)


def _close(ours, numpy):
    finite = np.isfinite(numpy)
    assert np.array_equal(np.isfinite(ours), finite)
    assert np.allclose(ours[finite], numpy[finite], rtol=1e-5, atol=1e-6)


SIZES = (16, 65_536, 4_000_000)
CASES = [
    Case("exp", _uniform(-80, 80), tw.exp, np.exp, streams=2, sizes=SIZES, check=_close),
    Case("log", _log_uniform, tw.log, np.log, streams=2, sizes=SIZES, check=_close),
    Case("sqrt", _log_uniform, tw.sqrt, np.sqrt, streams=2, sizes=SIZES, check=_close),
    Case("sin", _uniform(-100, 100), tw.sin, np.sin, streams=2, sizes=SIZES, check=_close),
    Case("cos", _uniform(-100, 100), tw.cos, np.cos, streams=2, sizes=SIZES, check=_close),
    Case("asin", _uniform(-1, 1), tw.asin, np.arcsin, streams=2, sizes=SIZES, check=_close),
    Case("acos", _uniform(-1, 1), tw.acos, np.arccos, streams=2, sizes=SIZES, check=_close),
    Case("exp_strided", _strided(_uniform(-80, 80)), tw.exp, np.exp, sizes=(16, 65_536), check=_close,
         label="exp, strided input"),
]
