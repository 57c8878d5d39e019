"""Benchmark rows of the scans and the linear-algebra operations. For matmul
n is the side of the square matrices; for trace n is the element count of a
square matrix (side sqrt(n)). The BLAS libraries and thread counts on both
sides are printed when this module is imported (threadpoolctl)."""

import math

import numpy as np

import tarnwick_ml as tw
from bench_core import Case


def _one(rng, n, dtype):
    # Values near 1 keep the running product finite over millions of steps.
    return (rng.uniform(0.999, 1.001, n).astype(dtype),)


def _pair(rng, n, dtype):
    return (rng.uniform(-1.0, 1.0, n).astype(dtype), rng.uniform(-1.0, 1.0, n).astype(dtype))


def _square(rng, n, dtype):
    side = math.isqrt(n)
    return (rng.uniform(-1.0, 1.0, (side, side)).astype(dtype),)


def _matrices(rng, n, dtype):
    return (rng.uniform(-1.0, 1.0, (n, n)).astype(dtype), rng.uniform(-1.0, 1.0, (n, n)).astype(dtype))


def _close(rtol):
    def check(ours, theirs):
        np.testing.assert_allclose(ours, theirs, rtol=rtol, atol=rtol)

    return check


def _same(ours, theirs):
    np.testing.assert_array_equal(ours, theirs)


def blas_report():
    """One line per BLAS loaded in the process: file, version, threads."""
    try:
        import threadpoolctl
    except ImportError:
        return ["threadpoolctl is not installed: BLAS threads unknown"]
    return [f"BLAS {p['internal_api']} {p.get('version')} ({p['filepath'].rsplit('/', 1)[-1]}):"
            f" {p['num_threads']} threads, {p.get('architecture')}"
            for p in threadpoolctl.threadpool_info() if p["user_api"] == "blas"]


for _line in blas_report():
    print(_line)

CASES = [
    Case("cumsum", _one, tw.cumsum, np.cumsum, streams=2, check=_same),
    Case("cumprod", _one, tw.cumprod, np.cumprod, streams=2, check=_same),
    Case("matmul", _matrices, tw.matmul, np.matmul, sizes=(8, 512, 2048), check=_close(1e-3),
         label="matmul n×n"),
    Case("trace", _square, tw.trace, np.trace, streams=0, check=_close(1e-3), label="trace √n×√n"),
    Case("norm", _one, tw.norm, np.linalg.norm, streams=1, check=_close(1e-3)),
    Case("dot", _pair, tw.dot, np.dot, streams=2, check=_close(1e-2)),
]
