"""Every instruction-set target gives the same bits.

The module picks its target from the CPU and offers no switch, so the
comparison needs builds that hold fewer targets (CMake option
TARNWICK_TARGETS; .ci/run makes them). The harness says what each holds:
TARNWICK_TARGET_PYTHONS is a list of TARGETS=PYTHON entries separated by
os.pathsep (":"), TARGETS written as in TARNWICK_TARGETS (a bare PYTHON
holds every target of the platform), for example

    TARNWICK_TARGET_PYTHONS="baseline;avx2=/env-a/bin/python:baseline=/env-b/bin/python"

The build under test holds every target of its platform, unless
TARNWICK_TESTED_TARGETS names the ones it holds (written as in
TARNWICK_TARGETS; .ci/run sets it when it runs the suite against a build with
fewer targets). Each build runs the
widest target it holds that the CPU runs (test_native_dispatch.py checks that
rule on the dispatch source); the corpus runs in each build and every pair of
targets that some build runs is compared."""

import collections
import itertools
import os
import pickle
import platform
import re
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import target_corpus
from helpers import assert_same_bits
from tarnwick_ml_check.targets import TARGETS, cpu_runs, parse_build, parse_held, platform_targets, running


def named_builds():
    """(targets held, interpreter) of this build and of every one named."""
    tested = os.environ.get("TARNWICK_TESTED_TARGETS")
    builds = [(parse_held(tested) if tested else platform_targets(), sys.executable)]
    entries = os.environ.get("TARNWICK_TARGET_PYTHONS", "").split(os.pathsep)
    return builds + [parse_build(e) for e in entries if e]


@pytest.fixture(scope="module")
def records(tmp_path_factory):
    """The corpus results of this build and of every other one named."""
    out = []
    for k, (held, python) in enumerate(named_builds()):
        path = tmp_path_factory.mktemp("corpus") / f"{k}.pickle"
        subprocess.run([python, str(Path(target_corpus.__file__)), str(path)], check=True)
        with open(path, "rb") as f:
            out.append({"held": held, "runs": running(held), **pickle.load(f)})
    return out


def test_every_build_is_a_different_module(records):
    modules = [r["module"] for r in records]
    assert len(set(modules)) == len(modules), modules


def test_the_corpus_calls_every_operation_with_arguments_it_takes(records):
    for r in records:
        for dtype in ("float32", "float64"):
            refused = {op for op, result in r[dtype] if isinstance(result, str) and result.startswith("TypeError")}
            assert not refused, (r["module"], dtype, refused)


# Legacy (segment, operand-size, address-size, lock, rep) and REX prefixes.
PREFIX = re.compile(r"26|2e|36|3e|64|65|66|67|f0|f2|f3|4[0-9a-f]")
ENCODING = {"c4": "VEX", "c5": "VEX", "62": "EVEX"}


def encodings(path):
    """How many of the library's instructions are VEX- and EVEX-encoded, read
    from the bytes: after the prefixes, C4/C5 starts a VEX instruction and 62
    an EVEX one (both invalid otherwise in 64-bit mode)."""
    listing = subprocess.run(["objdump", "-d", "--insn-width=15", path],
                             check=True, capture_output=True, text=True).stdout
    counts = collections.Counter()
    for line in listing.splitlines():
        fields = line.split("\t")
        if len(fields) >= 3:
            opcode = next((b for b in fields[1].split() if not PREFIX.fullmatch(b)), "")
            counts[ENCODING.get(opcode, "legacy")] += 1
    return counts


@pytest.mark.skipif(platform.machine() != "x86_64" or not shutil.which("objdump"),
                    reason="reads x86-64 instruction encodings with objdump")
def test_every_build_holds_the_targets_it_is_named_for(records):
    # Nothing outside the kernels is built for AVX: a baseline-only module holds
    # no VEX instruction, one without the AVX-512 target no EVEX instruction.
    for r in records:
        found = encodings(r["module"])
        assert found["legacy"] > 0, r["module"]
        assert (found["EVEX"] > 0) == ("avx512" in r["held"]), (r["module"], r["held"], found)
        assert (found["VEX"] > 0) == (r["held"] != ("baseline",)), (r["module"], r["held"], found)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("pair", list(itertools.combinations(TARGETS, 2)), ids="-".join)
def test_every_operation_gives_the_same_bits_on_every_target(records, pair, dtype):
    by_target = {r["runs"]: r for r in records}
    for target in pair:
        if target not in by_target:
            if target not in cpu_runs() and any(target in r["held"] for r in records):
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
