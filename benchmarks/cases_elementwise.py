"""Benchmark rows of the element-wise operations."""

import numpy as np
import tarnwick_ml as tw

from bench_core import Case


def _pair(rng, n, dtype):
    return (rng.uniform(-1e3, 1e3, n).astype(dtype), rng.uniform(0.5, 1e3, n).astype(dtype))


def _int32_pair(rng, n, dtype):
    return tuple(a.astype(np.int32) for a in _pair(rng, n, dtype))


def _strided_pair(rng, n, dtype):
    return tuple(np.repeat(a, 2)[::2] for a in _pair(rng, n, dtype))


CASES = [
    Case("add", _pair, tw.add, np.add, streams=3),
    Case("sub", _pair, tw.sub, np.subtract, streams=3),
    Case("mul", _pair, tw.mul, np.multiply, streams=3),
    Case("div", _pair, tw.div, np.divide, streams=3),
    # Inputs the float32 overload converts first (NumPy adds them as they are).
    Case("add_int32", _int32_pair, tw.add, np.add, sizes=(16, 65_536), label="add, int32 inputs"),
    Case("add_strided", _strided_pair, tw.add, np.add, sizes=(16, 65_536), label="add, strided inputs"),
]
