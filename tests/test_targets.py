"""Every instruction-set target gives the same bits, and the dispatch picks
the widest one the CPU runs.

The module picks its target from the CPU and offers no switch, so the
comparison needs builds that hold fewer targets (CMake option
TARNWICK_TARGETS, for example "baseline" or "baseline;avx2"; .ci/run makes
them). TARNWICK_TARGET_PYTHONS names their interpreters, separated by
os.pathsep. The corpus runs in each build and in this one; every pair of
targets that some build ran is compared."""

import itertools
import os
import pickle
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import target_corpus
from helpers import assert_same_bits

TARGETS = ("baseline", "avx2", "avx512")
OTHER_PYTHONS = [p for p in os.environ.get("TARNWICK_TARGET_PYTHONS", "").split(os.pathsep) if p]


def cpu_runs():
    """The targets this CPU (and its OS) runs, by NumPy's own detection."""
    try:
        from numpy._core._multiarray_umath import __cpu_features__ as features
    except ImportError:
        from numpy.core._multiarray_umath import __cpu_features__ as features
    runs = {"baseline"}
    if features.get("AVX2") and features.get("FMA3"):
        runs.add("avx2")
        if all(features.get(f) for f in ("AVX512F", "AVX512CD", "AVX512VL", "AVX512DQ", "AVX512BW")):
            runs.add("avx512")
    return runs


@pytest.fixture(scope="module")
def records(tmp_path_factory):
    """The corpus results of this build and of every other one named."""
    out = []
    for k, python in enumerate([sys.executable, *OTHER_PYTHONS]):
        path = tmp_path_factory.mktemp("corpus") / f"{k}.pickle"
        subprocess.run([python, str(Path(target_corpus.__file__)), str(path)], check=True)
        with open(path, "rb") as f:
            out.append(pickle.load(f))
    return out


def test_every_build_is_a_different_module(records):
    modules = [r["module"] for r in records]
    assert len(set(modules)) == len(modules), modules


def test_each_build_runs_the_widest_target_it_holds_that_the_cpu_runs():
    active, compiled = target_corpus.kernel_targets()
    runnable = [t for t in TARGETS if t in compiled and t in cpu_runs()]
    assert active == runnable[-1], (active, compiled, sorted(cpu_runs()))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("pair", list(itertools.combinations(TARGETS, 2)), ids="-".join)
def test_every_operation_gives_the_same_bits_on_every_target(records, pair, dtype):
    by_target = {r["active"]: r for r in records}
    for target in pair:
        if target not in by_target:
            if target not in cpu_runs() and any(target in r["compiled"] for r in records):
                pytest.skip(f"{target}: compiled, but this CPU cannot run it; its comparisons are skipped")
            pytest.skip(f"{target}: no build given that runs it (TARNWICK_TARGET_PYTHONS)")
    name = np.dtype(dtype).name
    ours, theirs = by_target[pair[0]][name], by_target[pair[1]][name]
    assert [op for op, _ in ours] == [op for op, _ in theirs]
    for (op, mine), (_, other) in zip(ours, theirs, strict=True):
        if isinstance(mine, np.ndarray) and isinstance(other, np.ndarray):
            try:
                assert_same_bits(mine, other)
            except AssertionError as e:
                raise AssertionError(f"{op}, {mine.size} elements: {e}") from None
        else:
            assert mine == other, op
