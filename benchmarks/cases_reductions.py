"""Benchmark rows of the reductions. The sum and mean rows also show the floor
their lane order allows on this machine (bench_core.lane_sum_bound); the
truth tests run once with no early decision and once decided by element 0."""

import numpy as np
import tarnwick_ml as tw

from bench_core import Case, lane_sum_bound


def _uniform(rng, n, dtype):
    return (rng.uniform(-1e3, 1e3, n).astype(dtype),)


def _strided_uniform(rng, n, dtype):
    # every other element of a twice-as-long array: a slice the float32 overload reads with its stride
    return (np.repeat(_uniform(rng, n, dtype)[0], 2)[::2],)


def _near_one(rng, n, dtype):
    # long products stay finite and normal
    return (rng.uniform(0.999, 1.001, n).astype(dtype),)


def _zeros(rng, n, dtype):
    return (np.zeros(n, dtype),)


def _nonzero(rng, n, dtype):
    return (rng.uniform(1.0, 2.0, n).astype(dtype),)


def _first_nonzero(rng, n, dtype):
    x = np.zeros(n, dtype)
    x[0] = 1.0
    return (x,)


def _first_zero(rng, n, dtype):
    x = rng.uniform(1.0, 2.0, n).astype(dtype)
    x[0] = 0.0
    return (x,)


def _close(ours, theirs, rtol=1e-3):
    if not np.isclose(ours, theirs, rtol=rtol, atol=rtol * (1 + abs(theirs))):
        raise AssertionError((ours, theirs))


def _loosely_close(ours, theirs):
    # a float32 variance chain of millions of terms drifts by a fraction of a percent
    _close(ours, theirs, rtol=3e-2)


def _equal(ours, theirs):
    if ours != theirs:
        raise AssertionError((ours, theirs))


CASES = [
    Case("reduce_sum", _uniform, tw.reduce_sum, np.sum, streams=1, check=_close, bound=lane_sum_bound),
    Case("reduce_sum_strided", _strided_uniform, tw.reduce_sum, np.sum, sizes=(16, 65_536), check=_close,
         label="reduce_sum, strided input"),
    Case("reduce_prod", _near_one, tw.reduce_prod, np.prod, streams=1, check=_close),
    Case("reduce_mean", _uniform, tw.reduce_mean, np.mean, streams=1, check=_close, bound=lane_sum_bound),
    Case("reduce_var", _uniform, tw.reduce_var, np.var, streams=2, check=_loosely_close),
    Case("reduce_std", _uniform, tw.reduce_std, np.std, streams=2, check=_loosely_close),
    Case("reduce_min", _uniform, tw.reduce_min, np.min, streams=1, check=_equal),
    Case("reduce_max", _uniform, tw.reduce_max, np.max, streams=1, check=_equal),
    Case("argmax", _uniform, tw.argmax, np.argmax, streams=1, check=_equal),
    Case("argmin", _uniform, tw.argmin, np.argmin, streams=1, check=_equal),
    Case("reduce_any", _zeros, tw.reduce_any, np.any, streams=1, check=_equal, label="reduce_any (none decides)"),
    Case("reduce_any", _first_nonzero, tw.reduce_any, np.any, check=_equal, label="reduce_any (x[0] decides)"),
    Case("reduce_all", _nonzero, tw.reduce_all, np.all, streams=1, check=_equal, label="reduce_all (none decides)"),
    Case("reduce_all", _first_zero, tw.reduce_all, np.all, check=_equal, label="reduce_all (x[0] decides)"),
]
