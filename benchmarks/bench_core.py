"""Timing machinery shared by the benchmark rows: interleaved repeats of
tarnwick_ml and NumPy on the same inputs, median time per call."""

import ctypes
import dataclasses
import functools
import os
import shutil
import subprocess
import tempfile
import time
from typing import Callable

import numpy as np

from tarnwick_ml_check import targets as targets_rule  # the bits check's rule for the running target


@dataclasses.dataclass
class Case:
    name: str
    make_inputs: Callable  # (rng, n, dtype) -> tuple of arguments
    ours: Callable
    numpy: Callable
    streams: int = 0  # arrays of n elements read or written per call; 0: not a streaming row
    sizes: tuple = (16, 65_536, 4_000_000)
    check: Callable = None  # (ours_result, numpy_result) -> None; raises when they disagree
    label: str = ""  # shown instead of name when set
    bound: Callable = None  # (n, dtype, repeats) -> seconds: the floor this row's evaluation order allows

    @property
    def title(self):
        return self.label or self.name


def _calls_per_timing(seconds_per_call, target=2e-3):
    return max(1, min(100_000, int(target / max(seconds_per_call, 1e-9))))


def _time(fn, args, calls):
    start = time.perf_counter()
    for _ in range(calls):
        fn(*args)
    return (time.perf_counter() - start) / calls


def measure(case, n, dtype, repeats, rng):
    args = case.make_inputs(rng, n, dtype)
    ours, theirs = case.ours(*args), case.numpy(*args)
    if case.check is not None:
        case.check(ours, theirs)
    calls = _calls_per_timing(max(_time(case.ours, args, 1), _time(case.numpy, args, 1)))
    t_ours, t_numpy = [], []
    for _ in range(repeats):
        t_ours.append(_time(case.ours, args, calls))
        t_numpy.append(_time(case.numpy, args, calls))
    return float(np.median(t_ours)), float(np.median(t_numpy))


def kernel_target(targets):
    """(target the module runs, targets its build holds): the widest of the
    held targets (TARNWICK_TARGETS syntax; empty: every target of the
    platform, a default build) that this CPU runs by NumPy's feature
    detection, the rule the load-time dispatch follows. The module itself
    does not say which one it runs."""
    held = targets_rule.parse_held(targets) if targets else targets_rule.platform_targets()
    return targets_rule.running(held), held


def copy_bandwidth(repeats):
    """GB/s of a large NumPy copy (read + write), the machine's streaming yardstick."""
    src = np.ones(8_000_000, dtype=np.float64)
    dst = np.empty_like(src)
    times = [_time(np.copyto, (dst, src), 1) for _ in range(max(repeats, 5))]
    return 2 * src.nbytes / min(times) / 1e9


@functools.cache
def _bound_library():
    """chain_bound.c built with the system C compiler, or None without one."""
    cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if not cc:
        return None
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "chain_bound.c")
    out = os.path.join(tempfile.mkdtemp(prefix="tarnwick-bench-"), "chain_bound.so")
    subprocess.run([cc, "-O2", "-march=native", "-shared", "-fPIC", source, "-o", out], check=True)
    lib = ctypes.CDLL(out)
    lib.add_chain_seconds.restype = lib.read_seconds.restype = ctypes.c_double
    lib.add_chain_seconds.argtypes = [ctypes.c_size_t, ctypes.c_int, ctypes.POINTER(ctypes.c_float)]
    lib.read_seconds.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.POINTER(ctypes.c_uint64)]
    return lib


def lane_sum_bound(n, dtype, repeats):
    """Seconds a lane sum of n elements needs at least: one dependent 16-byte
    add per block, or one read of the array, whichever is slower."""
    lib = _bound_library()
    if lib is None or n < 4096:  # below that the call itself is the floor
        return None
    blocks = n * np.dtype(dtype).itemsize // 16
    x = np.ones(n, dtype)
    chain = lib.add_chain_seconds(blocks, repeats, ctypes.byref(ctypes.c_float()))
    read = lib.read_seconds(x.ctypes.data, x.nbytes, repeats, ctypes.byref(ctypes.c_uint64()))
    return max(chain, read)
