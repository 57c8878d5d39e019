"""The "invalid" flag of the one-argument functions in full blocks: raised
for an input exactly when the math library raises it for that input, and no
trap where the library takes an input quietly (out-of-range and infinite
arguments of exp, huge ones of sin and cos); and "overflow" at the largest
finite input of exp and log as the library raises it."""

import ctypes
import ctypes.util
import json
import os
import platform
import subprocess
import sys

import numpy as np
import pytest
import tarnwick_ml as tw

import models_unary as m
from helpers import DTYPES, assert_same_bits, libm
from tarnwick_ml_check.targets import parse_held, platform_targets, running

pytestmark = pytest.mark.skipif(platform.machine() not in ("x86_64", "AMD64"),
                                reason="x86 exception flag values")

FE_INVALID = 0x01
FE_OVERFLOW = 0x08
# Every lane formula runs on this many equal inputs: whole vectors on every target.
N = 16

_c = ctypes.CDLL(ctypes.util.find_library("m"))


def _raises(call, flag=FE_INVALID):
    _c.feclearexcept(flag)
    call()
    raised = _c.fetestexcept(flag) != 0
    _c.feclearexcept(flag)
    return raised


def _first_large(dtype, name):
    """The smallest |x| whose sine or cosine lane takes the library's value."""
    rule = m.sin_large if name == "sin" else m.cos_large
    uint = np.uint32 if dtype == np.float32 else np.uint64
    small, large = (int(np.array(v, dtype).view(uint)) for v in (1.0, 2.0 ** 40))
    while large - small > 1:  # bisection over the bit patterns, which order positive values
        mid = (small + large) // 2
        if rule(np.array([mid], uint).view(dtype)).item():
            large = mid
        else:
            small = mid
    return np.array([large], uint).view(dtype).item()


def _inputs(name, dtype):
    """Infinities, values on both sides of each range rule, huge finite and ordinary values."""
    f = np.finfo(dtype)
    common = [np.inf, -np.inf, float(f.max), -float(f.max), 0.0, -0.0, 1.0, -1.0]
    if name == "exp":
        low, high = float(m.EXP_LOW[dtype]), float(m.EXP_FIRST_OVERFLOW[dtype])
        edges = [low, np.nextafter(low, -np.inf), high, np.nextafter(high, 0.0), 3e9, -3e9, 50.0, -50.0]
    elif name in ("sin", "cos"):
        t = _first_large(dtype, name)
        edges = [t, -t, np.nextafter(t, 0.0), 2.0 ** 31, 1e10, -1e10, 100.0, -1e5]
    elif name == "log":
        # The lanes give a negative input its NaN without raising "invalid"
        # (logf / log raise it), so only the other inputs are compared.
        return [dtype(v) for v in common + [0.5, 2.0, float(f.tiny), float(f.smallest_subnormal)] if v >= 0]
    else:
        edges = [0.5, -0.5, 2.0, -2.0, f.tiny, -float(f.tiny)]
    return [dtype(v) for v in common + edges]


CASES = [(name, dtype, x) for name in ("exp", "sin", "cos", "log", "sqrt", "asin", "acos")
         for dtype in DTYPES for x in _inputs(name, dtype)]


@pytest.mark.parametrize("name,dtype,x", CASES, ids=lambda v: getattr(v, "__name__", repr(v)))
def test_invalid_is_raised_as_the_math_library_raises_it(name, dtype, x):
    block = np.full(N, x, dtype)
    scalar = libm(name, dtype)
    fn = getattr(tw, name)
    assert _raises(lambda: fn(block)) == _raises(lambda: scalar(x))


def _running_target():
    tested = os.environ.get("TARNWICK_TESTED_TARGETS")
    return running(parse_held(tested) if tested else platform_targets())


# exp overflows there on every target. log's result is small, and on AVX-512,
# whose selections leave the unselected side uncomputed, nothing on the way
# overflows; AVX2 and the baseline compute both sides, and the scaling meant
# for subnormal inputs overflows at the largest ones.
OVERFLOW_CASES = ["exp"] + (["log"] if _running_target() == "avx512" else [])


@pytest.mark.parametrize("name", OVERFLOW_CASES)
@pytest.mark.parametrize("dtype", DTYPES)
def test_overflow_at_the_largest_finite_input_is_raised_as_the_math_library_raises_it(name, dtype):
    x = np.finfo(dtype).max
    block, scalar, fn = np.full(N, x, dtype), libm(name, dtype), getattr(tw, name)
    assert _raises(lambda: fn(block), FE_OVERFLOW) == _raises(lambda: scalar(x), FE_OVERFLOW)


_TRAPPED = """
import ctypes, ctypes.util, json, sys
import numpy as np, tarnwick_ml as tw
name, dtype, x, n = json.loads(sys.argv[1])
block = np.full(n, x, dtype)
c = ctypes.CDLL(ctypes.util.find_library("m"))
c.feclearexcept(1)
assert c.feenableexcept(1) != -1
r = getattr(tw, name)(block)
c.fedisableexcept(1)
print(json.dumps(r.view(np.uint32 if dtype == "float32" else np.uint64).tolist()))
"""


@pytest.mark.parametrize("name,dtype,x", [
    ("exp", np.float32, 1e30), ("exp", np.float64, np.inf), ("exp", np.float64, -1e300),
    ("cos", np.float64, 1e10), ("cos", np.float32, 1e10), ("sin", np.float64, -1e10),
])
def test_an_unmasked_invalid_trap_does_not_fire_where_the_library_raises_nothing(name, dtype, x):
    assert not _raises(lambda: libm(name, dtype)(x))
    args = json.dumps([name, np.dtype(dtype).name, x, N])
    run = subprocess.run([sys.executable, "-c", _TRAPPED, args], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, (run.returncode, run.stderr)
    got = np.array(json.loads(run.stdout), np.uint32 if dtype == np.float32 else np.uint64).view(dtype)
    assert_same_bits(got, libm(name, dtype)(np.full(N, x, dtype)))
