"""Benchmark rows of the element-wise operations."""

import numpy as np
import tarnwick_ml as tw

from bench_core import Case


def _pair(rng, n, dtype):
    return (rng.uniform(-1e3, 1e3, n).astype(dtype), rng.uniform(0.5, 1e3, n).astype(dtype))


CASES = [
    Case("add", _pair, tw.add, np.add, streams=3),
    Case("sub", _pair, tw.sub, np.subtract, streams=3),
    Case("mul", _pair, tw.mul, np.multiply, streams=3),
    Case("div", _pair, tw.div, np.divide, streams=3),
]
