"""Every instruction-set target gives the same bits.

The module picks its target from the CPU and offers no switch, so the
comparison needs a second build made for the baseline target only (CMake
option TARNWICK_FORCE_BASELINE; .ci/run makes it). TARNWICK_BASELINE_PYTHON
names an interpreter that imports that build."""

import os
import pickle
import subprocess
from pathlib import Path

import numpy as np
import pytest

import target_corpus
from helpers import assert_same_bits

BASELINE_PYTHON = os.environ.get("TARNWICK_BASELINE_PYTHON")


@pytest.fixture(scope="module")
def baseline_results(tmp_path_factory):
    if not BASELINE_PYTHON:
        pytest.skip("TARNWICK_BASELINE_PYTHON is not set: no baseline-only build to compare with")
    out = tmp_path_factory.mktemp("baseline") / "results.pickle"
    subprocess.run([BASELINE_PYTHON, str(Path(target_corpus.__file__)), str(out)], check=True)
    with open(out, "rb") as f:
        return pickle.load(f)


def test_the_other_interpreter_runs_a_different_build(baseline_results):
    probe = "import tarnwick_ml; print(tarnwick_ml.__file__)"
    other = subprocess.run([BASELINE_PYTHON, "-c", probe], check=True, capture_output=True, text=True)
    import tarnwick_ml

    assert other.stdout.strip() != tarnwick_ml.__file__


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_every_operation_gives_the_same_bits_on_every_target(baseline_results, dtype):
    ours = target_corpus.run(dtype)
    theirs = baseline_results[np.dtype(dtype).name]
    assert [name for name, _ in ours] == [name for name, _ in theirs]
    for (name, mine), (_, other) in zip(ours, theirs, strict=True):
        if isinstance(mine, np.ndarray) and isinstance(other, np.ndarray):
            assert_same_bits(mine, other)
        else:
            assert mine == other, name
