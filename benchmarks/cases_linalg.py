"""Benchmark rows of the scans and the linear-algebra operations. For matmul
n is the side of the square matrices; for trace n is the element count of a
square matrix (side sqrt(n)).

NumPy and tarnwick_ml each load their own OpenBLAS, and each OpenBLAS keeps a
pool of threads that spin for a while after every threaded call. Two pools
as large as the machine stall each other when calls alternate (matmul 512x512
ran ten times slower on both sides here), so on import this module gives each
BLAS half of the CPUs this process may run on (its affinity mask, so a run
under taskset does not oversubscribe), or BENCH_BLAS_THREADS threads when that
variable is set (threadpoolctl), and prints the libraries and threads. One thread each
compares the two libraries without the machine's other load in the way."""

import math
import os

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


def usable_cpus():
    """The CPUs this process may run on: os.cpu_count() counts the machine's,
    ignoring taskset and cgroup affinity."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # no affinity interface (macOS, Windows)
        return os.cpu_count() or 2


def share_blas_threads():
    """Limits every BLAS in the process to the same thread count; returns one
    line per BLAS: file, version, threads."""
    try:
        import threadpoolctl
    except ImportError:
        return ["threadpoolctl is not installed: BLAS threads unknown and not limited"]
    global _limits
    threads = int(os.environ.get("BENCH_BLAS_THREADS") or max(1, usable_cpus() // 2))
    _limits = threadpoolctl.threadpool_limits(threads, user_api="blas")
    return [f"BLAS {p['internal_api']} {p.get('version')} ({p['filepath'].rsplit('/', 1)[-1]}):"
            f" {p['num_threads']} threads, {p.get('architecture')}"
            for p in threadpoolctl.threadpool_info() if p["user_api"] == "blas"]


_limits = None
for _line in share_blas_threads():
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
